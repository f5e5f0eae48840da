/*
 * Tests the capture app's settings record and its global hotkeys. The first groups cover defaults
 * built from HOME or USERPROFILE, sanitising, decoding from object or array JSON, and the three
 * written forms. Further groups run set_settings and load_settings against fakes of the store,
 * autostart and hotkey services. Environment sets the home variables for each case and puts them
 * back on scope exit, so expected folders hold only while a guard is alive around default_settings
 * or sanitize_settings. poison leaves a shell::Mutex poisoned so tests can see how state readers
 * fall back, and the last groups drive register_hotkeys through a fake registrar and feed key
 * events to on_global_shortcut.
 */
#include "app/hotkeys.h"
#include "app/settings_app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>

namespace {

using glintra::Settings;
using shell::Json;

// Sets HOME and USERPROFILE for one test and puts the old values back.
class Environment {
  public:
    // Saves both variables before changing anything, storing unset ones as nullopt. A nullopt
    // argument unsets the variable rather than leaving it alone, so {} in a test case means the
    // variable is absent.
    Environment(std::optional<std::string> home, std::optional<std::string> profile) {
        for (const char* name : {"HOME", "USERPROFILE"}) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        put("HOME", home);
        put("USERPROFILE", profile);
    }
    // Puts back each saved value and unsets the variables that were absent before the guard was
    // built.
    ~Environment() {
        for (const auto& [name, value] : saved_)
            put(name.c_str(), value);
    }

  private:
    // setenv with overwrite 1 replaces any current value. setenv and unsetenv are POSIX calls.
    static void put(const char* name, const std::optional<std::string>& value) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // Keyed by variable name and filled only by the constructor.
    std::map<std::string, std::optional<std::string>> saved_;
};

// Takes the lock and throws while the guard is alive, so the guard is destroyed during unwinding
// with an exception in flight. The catch swallows the exception so the test goes on, and the
// assertion checks that the mutex now reports itself poisoned. A failing ASSERT here returns only
// from this helper, not from the calling test.
template <class T> void poison(shell::Mutex<T>& mutex) {
    try {
        auto guard = mutex.lock();
        throw std::runtime_error("while holding the lock");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(mutex.is_poisoned());
}

// A record with every field away from its default, for forms and round trips.
Settings sample() {
    // Designated initialisers must follow declaration order, so this list also shows the field
    // order that the array form and the written text use.
    return Settings{
        .hotkey_area = "Super+Alt+P",
        .hotkey_fullscreen = "",
        .hotkey_window = "PrintScreen",
        .save_folder = "/data/shots",
        .file_name_pattern = "{YYYY}-{MM}",
        .format = "jpg",
        .jpg_quality = 75,
        .after_capture_default = "save",
        .auto_save_copies = false,
        .launch_at_login = true,
        .show_size_label = false,
        .default_color = "#00C853",
        .default_stroke = 8,
    };
}

// ---- Defaults and sanitising

TEST(DefaultSettings, SaveFolderComesFromHomeElseUserProfile) {
    // Values for HOME and USERPROFILE (nullopt unsets the variable) and the save folder expected
    // from them.
    struct Case {
        std::optional<std::string> home, profile;
        std::string folder;
    };
    // HOME wins whenever it is set, even to an empty string, which yields the relative
    // "Pictures/Glintra". A trailing slash on HOME does not double the separator. With neither
    // variable set, the folder is empty. The rows with raw bytes check how HOME bytes that are not
    // valid UTF-8 become text, while a valid multi-byte sequence passes unchanged.
    const Case cases[] = {
        {"/home/ann", "/ignored", "/home/ann/Pictures/Glintra"},
        {"/home/ann/", {}, "/home/ann/Pictures/Glintra"},
        {"", "/ignored", "Pictures/Glintra"}, // an empty HOME still counts as set
        {{}, "/users/bob", "/users/bob/Pictures/Glintra"},
        {{}, {}, ""},
        {"/home/\xff\xfe"
         "x",
         {},
         "/home/\xEF\xBF\xBD\xEF\xBF\xBDx/Pictures/Glintra"},
        {"/h\xE2\x82", {}, "/h\xEF\xBF\xBD/Pictures/Glintra"}, // a cut-off sequence is one replacement
        {"/h\xC3\xA9", {}, "/h\xC3\xA9/Pictures/Glintra"},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so each pass sets its own variables and restores them before
        // the next.
        Environment env(c.home, c.profile);
        // The streamed HOME labels a failing row, and "(unset)" stands for a missing variable.
        EXPECT_EQ(glintra::default_settings().save_folder, c.folder) << c.home.value_or("(unset)");
    }
}

TEST(DefaultSettings, ConstantsOfTheOtherFields) {
    // HOME is set so the save folder of the defaults is fixed, which the sanitising check at the
    // end relies on.
    Environment env("/home/ann", {});
    const Settings d = glintra::default_settings();
    EXPECT_EQ(d.hotkey_area, "CmdOrCtrl+Shift+2");
    EXPECT_EQ(d.hotkey_fullscreen, "CmdOrCtrl+Shift+1");
    EXPECT_EQ(d.hotkey_window, "CmdOrCtrl+Shift+7");
    EXPECT_EQ(d.file_name_pattern, "Glintra {YYYY-MM-DD} at {HH.mm.ss}");
    EXPECT_EQ(d.format, "png");
    EXPECT_EQ(d.jpg_quality, 90);
    EXPECT_EQ(d.after_capture_default, "copy");
    EXPECT_TRUE(d.auto_save_copies);
    EXPECT_FALSE(d.launch_at_login);
    EXPECT_TRUE(d.show_size_label);
    EXPECT_EQ(d.default_color, "#FF3B30");
    EXPECT_EQ(d.default_stroke, 4);
    // The defaults need no sanitising.
    EXPECT_EQ(glintra::sanitize_settings(d), d);
}

TEST(SanitizeSettings, EachRule) {
    Environment env("/home/ann", {});
    // Each case names a rule, edits fields of fresh defaults, then checks the record that
    // sanitising returns.
    struct Case {
        const char* name;
        void (*change)(Settings&);
        void (*check)(const Settings&);
    };
    // jpg_quality is clamped to 10..100 and default_stroke to 1..32, even from the largest 32-bit
    // value. Only png and jpg survive as formats, and "jpeg" falls back to png. The action check
    // is case-sensitive: "Save" falls back to copy while "none" is kept. A blank pattern,
    // including one of Unicode spaces, becomes the default, but other patterns and folders keep
    // their surrounding spaces. An empty folder becomes the default under HOME.
    const Case cases[] = {
        {"quality 5 → 10", [](Settings& s) { s.jpg_quality = 5; },
         [](const Settings& s) { EXPECT_EQ(s.jpg_quality, 10); }},
        {"quality 0 → 10", [](Settings& s) { s.jpg_quality = 0; },
         [](const Settings& s) { EXPECT_EQ(s.jpg_quality, 10); }},
        {"quality 150 → 100", [](Settings& s) { s.jpg_quality = 150; },
         [](const Settings& s) { EXPECT_EQ(s.jpg_quality, 100); }},
        {"quality 10 and 100 kept", [](Settings& s) { s.jpg_quality = 100; },
         [](const Settings& s) { EXPECT_EQ(s.jpg_quality, 100); }},
        {"stroke 0 → 1", [](Settings& s) { s.default_stroke = 0; },
         [](const Settings& s) { EXPECT_EQ(s.default_stroke, 1u); }},
        {"stroke 33 → 32", [](Settings& s) { s.default_stroke = 33; },
         [](const Settings& s) { EXPECT_EQ(s.default_stroke, 32u); }},
        {"stroke max → 32", [](Settings& s) { s.default_stroke = 4294967295u; },
         [](const Settings& s) { EXPECT_EQ(s.default_stroke, 32u); }},
        {"format PNG → png", [](Settings& s) { s.format = "PNG"; },
         [](const Settings& s) { EXPECT_EQ(s.format, "png"); }},
        {"format jpeg → png", [](Settings& s) { s.format = "jpeg"; },
         [](const Settings& s) { EXPECT_EQ(s.format, "png"); }},
        {"format jpg kept", [](Settings& s) { s.format = "jpg"; },
         [](const Settings& s) { EXPECT_EQ(s.format, "jpg"); }},
        {"action empty → copy", [](Settings& s) { s.after_capture_default = ""; },
         [](const Settings& s) { EXPECT_EQ(s.after_capture_default, "copy"); }},
        {"action Save → copy", [](Settings& s) { s.after_capture_default = "Save"; },
         [](const Settings& s) { EXPECT_EQ(s.after_capture_default, "copy"); }},
        {"action none kept", [](Settings& s) { s.after_capture_default = "none"; },
         [](const Settings& s) { EXPECT_EQ(s.after_capture_default, "none"); }},
        {"pattern of spaces → default", [](Settings& s) { s.file_name_pattern = "   "; },
         [](const Settings& s) { EXPECT_EQ(s.file_name_pattern, "Glintra {YYYY-MM-DD} at {HH.mm.ss}"); }},
        {"pattern of Unicode spaces → default",
         [](Settings& s) { s.file_name_pattern = "\t\xE3\x80\x80\xC2\xA0\n"; },
         [](const Settings& s) { EXPECT_EQ(s.file_name_pattern, "Glintra {YYYY-MM-DD} at {HH.mm.ss}"); }},
        {"pattern with spaces kept whole", [](Settings& s) { s.file_name_pattern = " shot "; },
         [](const Settings& s) { EXPECT_EQ(s.file_name_pattern, " shot "); }},
        {"folder with surrounding spaces kept", [](Settings& s) { s.save_folder = " /tmp/x "; },
         [](const Settings& s) { EXPECT_EQ(s.save_folder, " /tmp/x "); }},
        {"empty folder → default", [](Settings& s) { s.save_folder = ""; },
         [](const Settings& s) { EXPECT_EQ(s.save_folder, "/home/ann/Pictures/Glintra"); }},
        {"hotkeys, colour and flags untouched",
         [](Settings& s) {
             // Sanitising validates none of these fields: the blank, odd or false values are all
             // expected back unchanged.
             s.hotkey_area = "  nonsense ";
             s.hotkey_window = "";
             s.default_color = "not a colour";
             s.auto_save_copies = false;
         },
         [](const Settings& s) {
             EXPECT_EQ(s.hotkey_area, "  nonsense ");
             EXPECT_EQ(s.hotkey_window, "");
             EXPECT_EQ(s.default_color, "not a colour");
             EXPECT_FALSE(s.auto_save_copies);
         }},
    };
    // Every case starts from fresh defaults so edits from earlier cases cannot leak. SCOPED_TRACE
    // names the case in any failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s = glintra::default_settings();
        c.change(s);
        // The returned record is what gets checked; s itself is not looked at again.
        c.check(glintra::sanitize_settings(s));
    }
}

TEST(SanitizeSettings, AFolderInTheHomeIsExpandedAndNoOtherText) {
    struct Case {
        std::optional<std::string> home;
        const char *folder, *sanitised;
    };
    // A folder is expanded only when it is exactly ~ or begins with ~/, and only when HOME is an
    // absolute path. For example, HOME "/" with "~/Shots" gives "/Shots" without a doubled slash,
    // and "/home/ann/" with "~/Shots/" gives "/home/ann/Shots/". An unset, empty or relative HOME
    // such as "ann" leaves the text as it was, as do ~bob, a leading space and a ~ in the middle
    // of the path.
    const Case cases[] = {
        {"/home/ann", "~/Shots", "/home/ann/Shots"},
        {"/home/ann/", "~/Shots/", "/home/ann/Shots/"},
        {"/home/ann", "~", "/home/ann"},
        {"/", "~/Shots", "/Shots"},
        {"/home/ann", "~bob/Shots", "~bob/Shots"},
        {"/home/ann", " ~/Shots", " ~/Shots"},
        {"/home/ann", "Shots/~/x", "Shots/~/x"},
        {{}, "~/Shots", "~/Shots"}, // no home to put in its place
        {"", "~/Shots", "~/Shots"}, // nor a usable one
        {"ann", "~/Shots", "~/Shots"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        // USERPROFILE is unset in every row, so only HOME can supply the expansion.
        Environment env(c.home, {});
        Settings s = glintra::default_settings();
        s.save_folder = c.folder;
        EXPECT_EQ(glintra::sanitize_settings(s).save_folder, c.sanitised) << c.home.value_or("(unset)");
    }
}

TEST(SanitizeSettings, EmptyFolderStaysEmptyWithoutAnyHome) {
    // With no home variable at all, the default folder is empty. Sanitising an empty folder then
    // falls back to that same empty default instead of failing.
    Environment env({}, {});
    Settings s = glintra::default_settings();
    EXPECT_EQ(s.save_folder, "");
    EXPECT_EQ(glintra::sanitize_settings(s).save_folder, "");
}

// ---- Decoding

struct DecodeCase {
    const char* json;
    const char* error; // nullptr: decodes
    // Runs on the decoded record, and is set only on rows whose error is null.
    void (*check)(const Settings&);
};

// Decoding starts from the defaults. An object fills only the keys it names, and an array fills
// fields in declaration order up to its length. Neither form sanitises, and error texts are
// compared exactly.
TEST(DecodeSettings, AcceptedFormsAndTheirErrors) {
    Environment env("/home/ann", {});
    const Settings defaults = glintra::default_settings();
    // check is a plain function pointer, so its lambdas cannot capture. They compare against this
    // static copy of the defaults instead, which is reassigned each time the test runs.
    static Settings d;
    d = defaults;
    // The u8 and u32 rows bound the raw ranges: jpgQuality takes integers 0..255 and defaultStroke
    // takes 0..4294967295. Floats, strings, null and the wrong JSON kinds are rejected, each with
    // its own text.
    const DecodeCase cases[] = {
        {"{}", nullptr, [](const Settings& s) { EXPECT_EQ(s, d); }},
        {"[]", nullptr, [](const Settings& s) { EXPECT_EQ(s, d); }},
        {R"({"jpgQuality": 5, "defaultStroke": 0})", nullptr,
         [](const Settings& s) {
             // Decoding does not sanitise.
             EXPECT_EQ(s.jpg_quality, 5);
             EXPECT_EQ(s.default_stroke, 0u);
         }},
        {R"({"jpgQuality": 255, "defaultStroke": 4294967295})", nullptr,
         [](const Settings& s) {
             EXPECT_EQ(s.jpg_quality, 255);
             EXPECT_EQ(s.default_stroke, 4294967295u);
         }},
        {R"({"jpgQuality": 256})", "invalid value: integer `256`, expected u8", nullptr},
        {R"({"jpgQuality": -1})", "invalid value: integer `-1`, expected u8", nullptr},
        {R"({"jpgQuality": 90.0})", "invalid type: floating point `90.0`, expected u8", nullptr},
        {R"({"jpgQuality": "90"})", R"(invalid type: string "90", expected u8)", nullptr},
        {R"({"defaultStroke": 4294967296})", "invalid value: integer `4294967296`, expected u32", nullptr},
        {R"({"defaultStroke": 2.5})", "invalid type: floating point `2.5`, expected u32", nullptr},
        {R"({"autoSaveCopies": null})", "invalid type: null, expected a boolean", nullptr},
        {R"({"launchAtLogin": 1})", "invalid type: integer `1`, expected a boolean", nullptr},
        {R"({"hotkeyArea": 5})", "invalid type: integer `5`, expected a string", nullptr},
        {R"({"saveFolder": ["x"]})", "invalid type: sequence, expected a string", nullptr},
        {R"({"defaultColor": {}})", "invalid type: map, expected a string", nullptr},
        // Several wrong values: the smallest key is reported, whatever the order in the text.
        {R"({"saveFolder": 1, "autoSaveCopies": "x"})", R"(invalid type: string "x", expected a boolean)",
         nullptr},
        {R"({"hotkeyArea": 1, "format": 2})", "invalid type: integer `2`, expected a string", nullptr},
        {R"({"showSizeLabel": 0, "jpgQuality": 300})", "invalid value: integer `300`, expected u8", nullptr},
        // Keys are exact: other spellings are unknown keys and pass unseen.
        {R"({"JpgQuality": "x", "jpg_quality": [], "extra": {"a": 1}, "format": "jpg"})", nullptr,
         [](const Settings& s) {
             EXPECT_EQ(s.format, "jpg");
             EXPECT_EQ(s.jpg_quality, d.jpg_quality);
         }},
        {R"(["A", "B"])", nullptr,
         [](const Settings& s) {
             // A two-element array sets only the first two fields, the area and fullscreen
             // hotkeys; every other field keeps its default.
             Settings expected = d;
             expected.hotkey_area = "A";
             expected.hotkey_fullscreen = "B";
             EXPECT_EQ(s, expected);
         }},
        {R"(["a","b","c","/f","p","jpg",50,"none",false,true,false,"#000",2])", nullptr,
         [](const Settings& s) {
             // Positional aggregate initialisation follows declaration order, the same order in
             // which the array's elements are read.
             EXPECT_EQ(
                 s, (Settings{"a", "b", "c", "/f", "p", "jpg", 50, "none", false, true, false, "#000", 2}));
         }},
        {R"(["a","b","c","/f","p","jpg",50,"none",false,true,false,"#000",2,null])",
         "invalid length 14, expected fewer elements in array", nullptr},
        {R"(["a","b","c","/f","p","jpg",50,"none",false,true,false,"#000",2,1,2,3,4,5,6,7])",
         "invalid length 20, expected fewer elements in array", nullptr},
        // The elements are decoded before the length is looked at.
        {R"(["a","b","c","/f","p","jpg",500,"none",false,true,false,"#000",2,null])",
         "invalid value: integer `500`, expected u8", nullptr},
        {R"([1])", "invalid type: integer `1`, expected a string", nullptr},
        {"null", "invalid type: null, expected struct Settings", nullptr},
        {"5", "invalid type: integer `5`, expected struct Settings", nullptr},
        {"2.5", "invalid type: floating point `2.5`, expected struct Settings", nullptr},
        {"true", "invalid type: boolean `true`, expected struct Settings", nullptr},
        {R"("settings")", R"(invalid type: string "settings", expected struct Settings)", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // Json::parse is expected to accept every text in the table, so only decode_settings can
        // fail here.
        auto decoded = glintra::decode_settings(Json::parse(c.json));
        if (c.error) {
            // ASSERT ends the test on a row that decodes unexpectedly, before error() is called on
            // a result that holds a value.
            ASSERT_FALSE(decoded);
            EXPECT_EQ(glintra::app_error_text(decoded.error()), c.error);
        } else {
            // gtest evaluates the streamed message only when the assertion fails, so error() is
            // reached only on a failed decode.
            ASSERT_TRUE(decoded) << glintra::app_error_text(decoded.error());
            c.check(*decoded);
        }
    }
}

// ---- Forms

TEST(SettingsForms, WrittenFormIsCompactInDeclarationOrder) {
    // The compact text has no spaces and follows the field order of Settings, not alphabetical
    // order as stored_settings does.
    EXPECT_EQ(
        glintra::serialize_settings(sample()),
        R"({"hotkeyArea":"Super+Alt+P","hotkeyFullscreen":"","hotkeyWindow":"PrintScreen",)"
        R"("saveFolder":"/data/shots","fileNamePattern":"{YYYY}-{MM}","format":"jpg","jpgQuality":75,)"
        R"("afterCaptureDefault":"save","autoSaveCopies":false,"launchAtLogin":true,"showSizeLabel":false,)"
        R"("defaultColor":"#00C853","defaultStroke":8})");
}

TEST(SettingsForms, WrittenTextsKeepUtf8AndEscapeControlCharacters) {
    Settings s = sample();
    s.save_folder = "/home/j\xC3\xBCrgen/\xE5\x86\x99\xE7\x9C\x9F \xF0\x9F\x93\xB7";
    s.file_name_pattern = "a\"b\\c\nd\te\x01\x1f\x7f/";
    const std::string text = glintra::serialize_settings(s);
    EXPECT_NE(text.find(R"("saveFolder":"/home/j)"
                        "\xC3\xBC"
                        R"(rgen/)"
                        "\xE5\x86\x99\xE7\x9C\x9F \xF0\x9F\x93\xB7\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("fileNamePattern":"a\"b\\c\nd\te\u0001\u001f)"
                        "\x7f"
                        R"(/")"),
              std::string::npos)
        << text;
    // What was written reads back as the same record.
    EXPECT_EQ(glintra::decode_settings(Json::parse(text)).value(), s);
}

TEST(SettingsForms, StoredFormHasSortedKeysAndJsonKinds) {
    // Iterating the items gives keys in sorted order. Numbers and flags keep their JSON kinds
    // rather than becoming strings, and the value decodes back to the same record.
    const Json stored = glintra::stored_settings(sample());
    std::vector<std::string> keys;
    for (const auto& [key, value] : stored.items())
        keys.push_back(key);
    const std::vector<std::string> sorted{"afterCaptureDefault", "autoSaveCopies",   "defaultColor",
                                          "defaultStroke",       "fileNamePattern",  "format",
                                          "hotkeyArea",          "hotkeyFullscreen", "hotkeyWindow",
                                          "jpgQuality",          "launchAtLogin",    "saveFolder",
                                          "showSizeLabel"};
    // Thirteen keys, one for each field of Settings.
    EXPECT_EQ(keys, sorted);
    EXPECT_TRUE(stored["jpgQuality"].is_number_integer());
    EXPECT_TRUE(stored["defaultStroke"].is_number_integer());
    EXPECT_TRUE(stored["launchAtLogin"].is_boolean());
    EXPECT_TRUE(stored["format"].is_string());
    EXPECT_EQ(glintra::decode_settings(stored).value(), sample());
}

TEST(SettingsForms, EmbeddedWrittenFormMatchesTheText) {
    // The Json value's dump equals the compact text, so the Json value keeps the declaration order
    // of the fields as well.
    EXPECT_EQ(glintra::written_settings(sample()).dump(), glintra::serialize_settings(sample()));
}

// ---- State

TEST(SettingsStateTest, CurrentSettingsGivesDefaultsWhenPoisoned) {
    // HOME is set because the poisoned path falls back to default_settings, whose folder depends
    // on it.
    Environment env("/home/ann", {});
    glintra::SettingsState state(sample());
    EXPECT_EQ(glintra::current_settings(state), sample());
    // Once the record is poisoned, current_settings returns the defaults instead of the stored
    // record, and it does not clear the poison.
    poison(state.record);
    EXPECT_EQ(glintra::current_settings(state), glintra::default_settings());
    EXPECT_TRUE(state.record.is_poisoned()); // left alone
}

// ---- Loading and applying, against fakes of the store, autostart and hotkeys

class FakeStore final : public glintra::SettingsStore {
  public:
    // In-memory content of the store. set writes here, and a successful save copies it into file.
    std::map<std::string, Json> content;
    // When set, save fails with this text and file keeps its previous copy.
    std::optional<std::string> fail_save;
    std::optional<std::string> unreadable; // the load error the store reports
    bool kept_aside = false;
    int sets = 0, saves = 0;
    std::map<std::string, Json> file; // what the last successful save wrote

    // Returns a copy of the stored value, or nullopt when the key is absent.
    std::optional<Json> get(const std::string& key) const override {
        auto found = content.find(key);
        if (found == content.end())
            return std::nullopt;
        return found->second;
    }
    // Counts every call so tests can show that a step wrote nothing.
    void set(const std::string& key, Json value) override {
        ++sets;
        content[key] = std::move(value);
    }
    // Counts attempts, failed ones included.
    glintra::Result<void> save() override {
        ++saves;
        if (fail_save)
            return glintra::fail(*fail_save);
        file = content;
        return {};
    }
    std::optional<std::string> load_error() const override { return unreadable; }
    // Records only that the request was made; nothing is moved.
    void keep_file_aside() override { kept_aside = true; }
};

class FakeServices final : public glintra::SettingsServices {
  public:
    // Shared so the test keeps a handle on the same store that open_store hands out.
    std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
    // When set, open_store fails with this text before the store is reached.
    std::optional<std::string> fail_open;
    std::optional<std::string> fail_autostart;
    std::string taken_hotkey;              // registering a record with this area hotkey fails
    std::optional<std::string> no_hotkeys; // the desktop's reason why hotkeys cannot exist
    std::vector<Settings> registered;
    // Each requested value is recorded before any failure is returned, so failed calls are counted
    // too.
    std::vector<bool> autostart_calls;

    glintra::Result<std::shared_ptr<glintra::SettingsStore>> open_store() override {
        if (fail_open)
            return glintra::fail(*fail_open);
        return store;
    }
    glintra::Result<void> set_launch_at_login(bool enabled) override {
        autostart_calls.push_back(enabled);
        if (fail_autostart)
            return glintra::fail(*fail_autostart);
        return {};
    }
    // Records the call before checking, so a failed registration still shows in registered.
    glintra::Result<void> register_hotkeys(const Settings& settings) override {
        registered.push_back(settings);
        if (!taken_hotkey.empty() && settings.hotkey_area == taken_hotkey)
            return glintra::fail("Shortcut \"" + taken_hotkey + "\" is unavailable: held by another program");
        return {};
    }
    std::optional<std::string> hotkeys_unavailable() const override { return no_hotkeys; }
};

class SetSettings : public ::testing::Test {
  protected:
    // Declared first, so the home variables are set before state is built from default_settings.
    // Members are destroyed in reverse order, so they are restored only after the others are gone.
    Environment env{"/home/ann", {}};
    FakeServices services;
    glintra::SettingsState state{glintra::default_settings()};

    // Wraps the record text as the "settings" key of the command body, which is where set_settings
    // reads its argument.
    glintra::Result<std::string> apply(const char* settings_json) {
        return glintra::set_settings(services, state, Json{{"settings", Json::parse(settings_json)}});
    }
};

TEST_F(SetSettings, EmptyObjectStoresAndAnswersTheSanitisedDefaults) {
    // lock() yields a result whose value dereferences to the record. Changing a field here shows
    // that the stored defaults come from the command, not from the starting state.
    state.record.lock().value()->jpg_quality = 50; // something to replace
    auto answer = apply("{}");
    ASSERT_TRUE(answer) << glintra::app_error_text(answer.error());
    const Settings defaults = glintra::default_settings();
    // The answer is the compact written text of the record after sanitising.
    EXPECT_EQ(*answer, glintra::serialize_settings(defaults));
    // The file holds the stored form, and it is written by exactly one save.
    EXPECT_EQ(services.store->file.at("settings"), glintra::stored_settings(defaults));
    EXPECT_EQ(services.store->saves, 1);
    EXPECT_EQ(glintra::current_settings(state), defaults);
    ASSERT_EQ(services.registered.size(), 1u);
    EXPECT_EQ(services.registered[0], defaults);
}

TEST_F(SetSettings, AnswerEqualsTheFollowingGetSettings) {
    // Each value is sanitised before use: quality 5 becomes 10, stroke 33 becomes 32, "JPG"
    // becomes png, and a folder of only spaces ends as the default folder. The window hotkey and
    // the colour are taken as given.
    auto answer = apply(R"({"jpgQuality": 5, "defaultStroke": 33, "format": "JPG", "saveFolder": "  ",
                            "hotkeyWindow": "Alt+W", "defaultColor": "#12AB34"})");
    ASSERT_TRUE(answer) << glintra::app_error_text(answer.error());
    EXPECT_EQ(*answer, glintra::get_settings(state));
    const Settings now = glintra::current_settings(state);
    EXPECT_EQ(now.jpg_quality, 10);
    EXPECT_EQ(now.default_stroke, 32u);
    EXPECT_EQ(now.format, "png");
    EXPECT_EQ(now.save_folder, "/home/ann/Pictures/Glintra");
    EXPECT_EQ(now.hotkey_window, "Alt+W");
    // The array form of the same answer decodes to the same record.
    EXPECT_EQ(glintra::decode_settings(Json::parse(*answer)).value(), now);
}

TEST_F(SetSettings, UnknownKeysNeverReachTheFile) {
    ASSERT_TRUE(apply(R"({"secret": "x", "format": "jpg"})"));
    const Json stored = services.store->file.at("settings");
    EXPECT_FALSE(stored.contains("secret"));
    // Thirteen is the field count of Settings. The stored form is rebuilt from the record, so
    // unknown keys have nowhere to go.
    EXPECT_EQ(stored.size(), 13u);
    EXPECT_EQ(stored["format"], "jpg");
}

TEST_F(SetSettings, ATakenHotkeyRestoresThePreviousOnesAndChangesNothing) {
    Settings previous = sample();
    previous.launch_at_login = false;
    *state.record.lock().value() = previous;
    services.store->content["settings"] = glintra::stored_settings(previous);
    // Only the new record has PrintScreen as its area hotkey. The first registration therefore
    // fails, and the restoring one, which uses the previous area hotkey, succeeds.
    services.taken_hotkey = "PrintScreen";

    auto answer = apply(R"({"hotkeyArea": "PrintScreen", "launchAtLogin": true})");
    ASSERT_FALSE(answer);
    EXPECT_EQ(glintra::app_error_text(answer.error()),
              "Shortcut \"PrintScreen\" is unavailable: held by another program");
    // Registered the new record, then the previous one again.
    ASSERT_EQ(services.registered.size(), 2u);
    EXPECT_EQ(services.registered[0].hotkey_area, "PrintScreen");
    EXPECT_EQ(services.registered[1], previous);
    EXPECT_EQ(glintra::current_settings(state), previous);
    // Hotkeys are registered before the store is touched, so the failure ends the command before
    // any set, save or autostart call.
    EXPECT_EQ(services.store->sets, 0);
    EXPECT_EQ(services.store->saves, 0);
    EXPECT_EQ(services.store->content.at("settings"), glintra::stored_settings(previous));
    EXPECT_TRUE(services.autostart_calls.empty());
}

TEST_F(SetSettings, WhereHotkeysCannotExistTheirTextsAreStoredAndTheRestApplies) {
    // With a reason given here, set_settings skips registration entirely. Even a taken or
    // unparsable hotkey text is therefore stored as given.
    services.no_hotkeys = "no hotkeys on this desktop";
    services.taken_hotkey = "PrintScreen"; // would fail, were it registered

    auto answer =
        apply(R"({"hotkeyArea": "PrintScreen", "hotkeyWindow": "Nonsense+", "fileNamePattern": "shot"})");
    ASSERT_TRUE(answer) << glintra::app_error_text(answer.error());
    EXPECT_TRUE(services.registered.empty());
    const Settings now = glintra::current_settings(state);
    EXPECT_EQ(now.hotkey_area, "PrintScreen");
    EXPECT_EQ(now.hotkey_window, "Nonsense+");
    EXPECT_EQ(now.file_name_pattern, "shot");
    EXPECT_EQ(services.store->file.at("settings"), glintra::stored_settings(now));
    EXPECT_EQ(services.store->saves, 1);
}

TEST_F(SetSettings, AutostartIsAskedOnlyWhenTheFlagChanges) {
    // Autostart is compared with the current record. The first false matches the default and makes
    // no call, and a repeated true makes none either.
    ASSERT_TRUE(apply(R"({"launchAtLogin": false})"));
    EXPECT_TRUE(services.autostart_calls.empty());
    ASSERT_TRUE(apply(R"({"launchAtLogin": true})"));
    EXPECT_EQ(services.autostart_calls, std::vector<bool>{true});
    ASSERT_TRUE(apply(R"({"launchAtLogin": true})"));
    EXPECT_EQ(services.autostart_calls, std::vector<bool>{true});
    ASSERT_TRUE(apply(R"({"launchAtLogin": false})"));
    EXPECT_EQ(services.autostart_calls, (std::vector<bool>{true, false}));
}

TEST_F(SetSettings, AnAutostartFailureDoesNotFailTheCommand) {
    services.fail_autostart = "cannot write the entry";
    auto answer = apply(R"({"launchAtLogin": true})");
    // The autostart error is not returned, and the record still changes and is saved.
    ASSERT_TRUE(answer);
    EXPECT_TRUE(glintra::current_settings(state).launch_at_login);
    EXPECT_EQ(services.store->saves, 1);
}

TEST_F(SetSettings, ArgumentFailuresCarryTheInvalidArgsTextAndTouchNothing) {
    struct Case {
        shell::CommandBody body;
        const char* text;
    };
    // The rows cover a field the decoder rejects, a value of the wrong kind, a missing settings
    // key, and a body of raw bytes instead of JSON. Each text is prefixed with the argument and
    // command names.
    const Case cases[] = {
        {Json{{"settings", {{"jpgQuality", 256}}}},
         "invalid args `settings` for command `set_settings`: invalid value: integer `256`, expected u8"},
        {Json{{"settings", 5}}, "invalid args `settings` for command `set_settings`: invalid type: integer "
                                "`5`, expected struct Settings"},
        {Json::object(), "invalid args `settings` for command `set_settings`: command set_settings missing "
                         "required key settings"},
        {shell::Bytes{'{', '}'}, "invalid args `settings` for command `set_settings`: command set_settings "
                                 "expected a value for key settings but "
                                 "the IPC call used a bytes payload"},
    };
    // None of these reach the services: no hotkeys, autostart or store writes, and the state stays
    // as it was.
    const Settings before = glintra::current_settings(state);
    for (const auto& c : cases) {
        auto answer = glintra::set_settings(services, state, c.body);
        ASSERT_FALSE(answer);
        EXPECT_EQ(glintra::app_error_text(answer.error()), c.text);
    }
    EXPECT_TRUE(services.registered.empty());
    EXPECT_TRUE(services.autostart_calls.empty());
    EXPECT_EQ(services.store->sets, 0);
    EXPECT_EQ(glintra::current_settings(state), before);
}

TEST_F(SetSettings, ASaveFolderWithAControlCharacterIsRefusedBeforeAnythingChanges) {
    const Settings before = glintra::current_settings(state);
    // Both a C0 and a C1 control character are refused, and the message names the code point.
    for (const auto& [folder, text] : {
             std::pair{R"("/home/ann/shots\u0000/x")",
                       "The save folder contains a control character (U+0000)"},
             std::pair{R"("/home/ann/a\u0085b")", "The save folder contains a control character (U+0085)"},
         }) {
        auto answer = apply((std::string(R"({"saveFolder": )") + folder + "}").c_str());
        ASSERT_FALSE(answer) << folder;
        EXPECT_EQ(glintra::app_error_text(answer.error()), text);
    }
    EXPECT_TRUE(services.registered.empty());
    EXPECT_EQ(services.store->sets, 0);
    EXPECT_EQ(glintra::current_settings(state), before);
}

TEST_F(SetSettings, AFolderInTheHomeIsStoredInFullAndAnyOtherRelativeFolderIsRefused) {
    auto answer = apply(R"({"saveFolder": "~/Shots"})");
    ASSERT_TRUE(answer) << glintra::app_error_text(answer.error());
    EXPECT_EQ(glintra::current_settings(state).save_folder, "/home/ann/Shots");
    EXPECT_EQ(services.store->file.at("settings")["saveFolder"], "/home/ann/Shots");
    EXPECT_EQ(Json::parse(*answer)["saveFolder"], "/home/ann/Shots");

    const Settings before = glintra::current_settings(state);
    const int sets = services.store->sets;
    // Relative texts, a path with surrounding spaces, and a ~bob form are all refused, with the
    // folder quoted as given. Unlike sanitize_settings, set_settings does not keep such a folder.
    for (const char* folder : {"Relative Shots", "./Shots", " /tmp/shots ", "~bob/Shots"}) {
        // Json(folder).dump() quotes and escapes the text so that it forms a valid JSON string.
        auto refused = apply((R"({"saveFolder": )" + Json(folder).dump() + "}").c_str());
        ASSERT_FALSE(refused) << folder;
        EXPECT_EQ(glintra::app_error_text(refused.error()),
                  std::string("The save folder must be a full path, starting with / or ~/: ") + folder);
    }
    // Only the first, accepted call reached register_hotkeys.
    EXPECT_EQ(services.registered.size(), 1u) << "refused before the hotkeys are touched";
    EXPECT_EQ(services.store->sets, sets);
    EXPECT_EQ(glintra::current_settings(state), before);
}

TEST_F(SetSettings, StoreFailuresKeepTheStateButNotTheHotkeys) {
    // When the store cannot be opened, the fake has already registered the new area hotkey, but
    // the state keeps its default area hotkey.
    services.fail_open = "cannot open settings.json";
    auto answer = apply(R"({"hotkeyArea": "Alt+A"})");
    ASSERT_FALSE(answer);
    EXPECT_EQ(glintra::app_error_text(answer.error()), "cannot open settings.json");
    EXPECT_EQ(services.registered.back().hotkey_area, "Alt+A"); // the new hotkeys already hold
    EXPECT_EQ(glintra::current_settings(state).hotkey_area, "CmdOrCtrl+Shift+2");

    services.fail_open.reset();
    // On a failed save, set has already put the new record into the store's content, while the
    // state keeps the old record.
    services.store->fail_save = "disk full";
    answer = apply(R"({"hotkeyArea": "Alt+B"})");
    ASSERT_FALSE(answer);
    EXPECT_EQ(glintra::app_error_text(answer.error()), "disk full");
    // The store's content already holds the new record; the state does not.
    EXPECT_EQ(services.store->content.at("settings")["hotkeyArea"], "Alt+B");
    EXPECT_EQ(glintra::current_settings(state).hotkey_area, "CmdOrCtrl+Shift+2");
}

TEST_F(SetSettings, APoisonedStateIsWrittenToFileButNotReplaced) {
    // The command still saves the new record, but the poisoned state is neither replaced nor
    // cleared. Reading it gives the defaults, and that is the record used as the previous one for
    // restoring hotkeys.
    poison(state.record);
    auto answer = apply(R"({"format": "jpg"})");
    ASSERT_TRUE(answer);
    EXPECT_EQ(services.store->file.at("settings")["format"], "jpg");
    EXPECT_TRUE(state.record.is_poisoned());
    // The previous record, for restoring hotkeys, was the defaults.
    EXPECT_EQ(glintra::current_settings(state), glintra::default_settings());
}

TEST(LoadSettings, BadStoredValuesGiveTheDefaultsNameTheProblemAndWriteNothing) {
    Environment env("/home/ann", {});
    const Settings defaults = glintra::default_settings();
    struct Case {
        const char* name;
        std::optional<Json> stored;
        std::optional<std::string> open_error, load_error;
        std::optional<std::string> problem; // none: a silent start on the defaults
        bool kept_aside;                    // the store is told to keep the file for the user
    };
    // An absent key starts silently. An open error or a load error is passed on as the problem. A
    // stored value that does not decode names the decode error and asks the store to keep its file
    // aside, which open and load errors do not do. Every case still yields the defaults.
    const Case cases[] = {
        {"no key (first start)", std::nullopt, {}, {}, {}, false},
        {"store cannot be opened", Json::object(), "no store", {}, "no store", false},
        {"file is not JSON",
         std::nullopt,
         {},
         "settings.json is not valid JSON: x",
         "settings.json is not valid JSON: x",
         false},
        {"settings is a number",
         Json(5),
         {},
         {},
         "invalid type: integer `5`, expected struct Settings",
         true},
        {"quality given as text",
         Json{{"jpgQuality", "90"}, {"format", "jpg"}},
         {},
         {},
         "invalid type: string \"90\", expected u8",
         true},
        {"array of numbers",
         Json(std::vector<int>(14, 0)),
         {},
         {},
         "invalid type: integer `0`, expected a string",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh fakes for each case, so counters and the kept_aside flag start clean.
        FakeServices services;
        services.fail_open = c.open_error;
        services.store->unreadable = c.load_error;
        if (c.stored)
            services.store->content["settings"] = *c.stored;
        const auto loaded = glintra::load_settings(services);
        EXPECT_EQ(loaded.settings, defaults);
        EXPECT_EQ(loaded.problem, c.problem);
        EXPECT_EQ(services.store->kept_aside, c.kept_aside);
        // Loading never writes: no set and no save, and any stored value is left exactly as it
        // was.
        EXPECT_EQ(services.store->sets, 0);
        EXPECT_EQ(services.store->saves, 0);
        if (c.stored) {
            EXPECT_EQ(services.store->content["settings"], *c.stored);
        }
    }
}

TEST(LoadSettings, TheRecordIsSanitisedButTheStoreKeepsItsValue) {
    Environment env("/home/ann", {});
    FakeServices services;
    services.store->content["settings"] = Json{{"jpgQuality", 5}, {"hotkeyArea", "PrintScreen"}};
    const auto loaded = glintra::load_settings(services);
    // Sanitising applies to the loaded record only: 5 becomes 10 there, while the store's raw
    // value stays 5.
    EXPECT_EQ(loaded.settings.jpg_quality, 10);
    EXPECT_EQ(loaded.settings.hotkey_area, "PrintScreen");
    EXPECT_EQ(loaded.problem, std::nullopt);
    EXPECT_FALSE(services.store->kept_aside);
    EXPECT_EQ(services.store->content["settings"]["jpgQuality"], 5);
    EXPECT_EQ(services.store->sets, 0);
}

TEST(LoadSettings, AStoredFolderInTheHomeIsExpandedAndAnotherRelativeOneGivesWayToTheDefault) {
    Environment env("/home/ann", {});
    // A stored ~/ folder is expanded and an absolute one is kept. A relative one is replaced by
    // the default folder without raising a problem.
    const std::pair<const char*, const char*> cases[] = {
        {"~/Shots", "/home/ann/Shots"},
        {"Relative Shots", "/home/ann/Pictures/Glintra"},
        {"/data/shots", "/data/shots"},
    };
    for (const auto& [stored, used] : cases) {
        SCOPED_TRACE(stored);
        FakeServices services;
        services.store->content["settings"] = Json{{"saveFolder", stored}, {"format", "jpg"}};
        const auto loaded = glintra::load_settings(services);
        EXPECT_EQ(loaded.settings.save_folder, used);
        EXPECT_EQ(loaded.settings.format, "jpg") << "the rest of the record is the user's";
        EXPECT_EQ(loaded.problem, std::nullopt);
        EXPECT_EQ(services.store->content["settings"]["saveFolder"], stored) << "the file is left alone";
        EXPECT_EQ(services.store->sets, 0);
    }
}

// ---- Hotkey registration

class FakeRegistrar final : public glintra::ShortcutRegistrar {
  public:
    std::vector<std::string> calls; // "unregister all" or the shortcut's canonical text
    std::string taken;              // canonical text of a shortcut another program holds

    void unregister_all() override { calls.push_back("unregister all"); }
    // Records the canonical text of every attempt, failed ones included, so tests can see how far
    // registration got.
    shell::Result<void> register_shortcut(const shell::Shortcut& shortcut) override {
        calls.push_back(shortcut.text());
        if (shortcut.text() == taken)
            return shell::fail("held by another program");
        return {};
    }
};

// Starts from sample() so that only the three hotkey texts vary between cases.
Settings hotkeys(std::string area, std::string fullscreen, std::string window) {
    Settings s = sample();
    s.hotkey_area = std::move(area);
    s.hotkey_fullscreen = std::move(fullscreen);
    s.hotkey_window = std::move(window);
    return s;
}

std::vector<glintra::HotkeyBinding> bindings_of(glintra::HotkeyState& state) {
    // Returns a copy of the list, so comparisons are made after the lock is released.
    return *state.bindings.lock().value();
}

shell::Shortcut parsed(const char* text) {
    // value() expects the text to parse. The parsed shortcut is what bindings hold and what
    // presses are compared with.
    return shell::parse_accelerator(text).value();
}

TEST(RegisterHotkeys, RegistersTheThreeInOrderAndRemembersTheirModes) {
    FakeRegistrar registrar;
    glintra::HotkeyState state;
    ASSERT_TRUE(glintra::register_hotkeys(registrar, state,
                                          hotkeys("CmdOrCtrl+Shift+2", "CmdOrCtrl+Shift+1", "Alt+W")));
    // The canonical texts show that CmdOrCtrl is registered as Ctrl, that all shortcuts are
    // unregistered first, and that the area, fullscreen and window hotkeys are tried in that
    // order.
    EXPECT_EQ(registrar.calls,
              (std::vector<std::string>{"unregister all", "Ctrl+Shift+2", "Ctrl+Shift+1", "Alt+W"}));
    const std::vector<glintra::HotkeyBinding> expected{
        {parsed("Ctrl+Shift+2"), glintra::CaptureMode::Area},
        {parsed("Ctrl+Shift+1"), glintra::CaptureMode::Fullscreen},
        {parsed("Alt+W"), glintra::CaptureMode::Window},
    };
    EXPECT_EQ(bindings_of(state), expected);
}

TEST(RegisterHotkeys, BlankTextsAreSkippedAndSpacesReachTheParser) {
    FakeRegistrar registrar;
    glintra::HotkeyState state;
    // Empty and space-only texts skip their mode without an error. Spaces around the parts of "
    // Alt + W " are accepted by the parser.
    ASSERT_TRUE(glintra::register_hotkeys(registrar, state, hotkeys("", "   ", " Alt + W ")));
    EXPECT_EQ(registrar.calls, (std::vector<std::string>{"unregister all", "Alt+W"}));
    ASSERT_EQ(bindings_of(state).size(), 1u);
    EXPECT_EQ(bindings_of(state)[0].mode, glintra::CaptureMode::Window);

    // With all three texts blank, the list becomes empty and the only call made is to unregister.
    ASSERT_TRUE(glintra::register_hotkeys(registrar, state, hotkeys("", "", "")));
    EXPECT_TRUE(bindings_of(state).empty());
    EXPECT_EQ(registrar.calls.back(), "unregister all");
}

TEST(RegisterHotkeys, TheFirstFailureStopsAndTheOldListStays) {
    struct Case {
        Settings settings;
        std::string taken;
        std::string text;
        std::vector<std::string> calls;
    };
    // A parse error stops before the registrar sees that hotkey, while a taken shortcut fails
    // after its attempt. Messages quote the text as the user wrote it, such as "ctrl + shift + 1",
    // even though the registrar compares the canonical "Ctrl+Shift+1".
    const Case cases[] = {
        {hotkeys("Alt+A", "Ctrl+Foo", "Alt+C"),
         "",
         "Invalid shortcut \"Ctrl+Foo\": unknown key \"Foo\"",
         {"unregister all", "Alt+A"}},
        {hotkeys("Alt+A", "Ctrl+", "Alt+C"),
         "",
         "Invalid shortcut \"Ctrl+\": empty key name next to \"+\"",
         {"unregister all", "Alt+A"}},
        {hotkeys("Alt+A", "Alt+B", "A+B"),
         "",
         "Invalid shortcut \"A+B\": more than one key: \"A\" and \"B\"",
         {"unregister all", "Alt+A", "Alt+B"}},
        {hotkeys("PrintScreen", "Alt+B", "Alt+C"),
         "PrintScreen",
         "Shortcut \"PrintScreen\" is unavailable: held by another program",
         {"unregister all", "PrintScreen"}},
        {hotkeys("Alt+A", "ctrl + shift + 1", "Alt+C"),
         "Ctrl+Shift+1",
         "Shortcut \"ctrl + shift + 1\" is unavailable: held by another program",
         {"unregister all", "Alt+A", "Ctrl+Shift+1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FakeRegistrar registrar;
        glintra::HotkeyState state;
        // A first successful registration gives a non-empty list to compare against after the
        // failure.
        ASSERT_TRUE(glintra::register_hotkeys(registrar, state, hotkeys("Super+1", "", "")));
        const auto before = bindings_of(state);
        registrar.calls.clear();
        registrar.taken = c.taken;

        auto result = glintra::register_hotkeys(registrar, state, c.settings);
        ASSERT_FALSE(result);
        EXPECT_EQ(glintra::app_error_text(result.error()), c.text);
        EXPECT_EQ(registrar.calls, c.calls);
        // The binding list is replaced only when the whole call succeeds.
        EXPECT_EQ(bindings_of(state), before);
    }
}

TEST(RegisterHotkeys, APoisonedListIsLeftAloneAndTheCallSucceeds) {
    FakeRegistrar registrar;
    glintra::HotkeyState state;
    poison(state.bindings);
    // The registrar is still called and the result is a success, but the poisoned list is neither
    // rewritten nor cleared.
    EXPECT_TRUE(glintra::register_hotkeys(registrar, state, hotkeys("Alt+A", "", "")));
    EXPECT_EQ(registrar.calls, (std::vector<std::string>{"unregister all", "Alt+A"}));
    EXPECT_TRUE(state.bindings.is_poisoned());
}

// ---- Key events

struct Triggered {
    glintra::CaptureMode mode;
    std::uint8_t delay;
    // Defaulted equality lets whole vectors of triggers be compared.
    bool operator==(const Triggered&) const = default;
};

TEST(OnGlobalShortcut, APressOfABoundShortcutStartsItsCapture) {
    std::vector<Triggered> triggered;
    // HotkeyState takes the callback that a matching press calls with the capture mode and a
    // delay.
    glintra::HotkeyState state([&](glintra::CaptureMode mode, std::uint8_t delay) {
        triggered.push_back({mode, delay});
    });
    FakeRegistrar registrar;
    ASSERT_TRUE(
        glintra::register_hotkeys(registrar, state, hotkeys("Ctrl+Shift+2", "Ctrl+Shift+1", "Ctrl+Shift+7")));

    using shell::ShortcutState;
    // Matching compares parsed shortcuts, so "control+shift+1" hits the Ctrl+Shift+1 binding.
    // Releases are ignored, and a shortcut must match its modifiers exactly.
    glintra::on_global_shortcut(state, parsed("control+shift+1"), ShortcutState::Pressed);
    glintra::on_global_shortcut(state, parsed("Ctrl+Shift+1"), ShortcutState::Released);
    glintra::on_global_shortcut(state, parsed("Ctrl+Shift+7"), ShortcutState::Pressed);
    glintra::on_global_shortcut(state, parsed("Ctrl+Shift+3"), ShortcutState::Pressed); // bound to nothing
    glintra::on_global_shortcut(state, parsed("Ctrl+2"), ShortcutState::Pressed);       // other modifiers
    // Each matching press passes a delay of 0.
    EXPECT_EQ(triggered, (std::vector<Triggered>{{glintra::CaptureMode::Fullscreen, 0},
                                                 {glintra::CaptureMode::Window, 0}}));

    // Once the list is poisoned, presses trigger nothing.
    poison(state.bindings);
    glintra::on_global_shortcut(state, parsed("Ctrl+Shift+2"), ShortcutState::Pressed);
    EXPECT_EQ(triggered.size(), 2u);
}

TEST(OnGlobalShortcut, AFailedRegistrationLeavesTheOlderListInCharge) {
    std::vector<Triggered> triggered;
    glintra::HotkeyState state([&](glintra::CaptureMode mode, std::uint8_t delay) {
        triggered.push_back({mode, delay});
    });
    FakeRegistrar registrar;
    ASSERT_TRUE(glintra::register_hotkeys(registrar, state, hotkeys("Alt+1", "Alt+2", "")));
    // Alt+2 now meant for area; the call fails on the window hotkey, so the older list still rules.
    registrar.taken = "Alt+3";
    ASSERT_FALSE(glintra::register_hotkeys(registrar, state, hotkeys("Alt+2", "", "Alt+3")));
    // Alt+2 still maps to Fullscreen from the first list, because the failed call left the
    // bindings as they were.
    glintra::on_global_shortcut(state, parsed("Alt+2"), shell::ShortcutState::Pressed);
    EXPECT_EQ(triggered, (std::vector<Triggered>{{glintra::CaptureMode::Fullscreen, 0}}));
}

} // namespace
