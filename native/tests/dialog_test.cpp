/*
 * Tests the dialog service in two layers: pure helpers first, then real GTK file choosers. The
 * helpers turn an extension into a case-insensitive glob, parse the page's open-dialog arguments
 * and pick the folder a dialog starts in. In the real-dialog tests, the test thread runs the
 * default GLib main context while the service's call waits on another thread (save) or answers
 * through a callback (open). The tests find the chooser among GTK's toplevel windows and feed it
 * keys from xdotool while the dialog holds a keyboard grab. TearDown closes whatever a test left
 * open and waits for it to leave the screen.
 */
#include "shell/services/dialog.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fnmatch.h>
#include <fstream>
#include <future>
#include <gtk/gtk.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using shell::DialogService;
using shell::Json;
using namespace std::chrono_literals;

// ---------------------------------------------------------------- filters

struct PatternCase {
    const char* extension;
    const char* file;
    // Whether fnmatch is expected to accept the file name against the pattern built from the
    // extension.
    bool listed;
};

class ExtensionPattern : public testing::TestWithParam<PatternCase> {};

TEST_P(ExtensionPattern, ListsFilesOfTheExtensionInAnyCase) {
    const auto& c = GetParam();
    const std::string pattern = shell::extension_pattern(c.extension);
    // fnmatch gets no flags, so any case insensitivity must come from the pattern itself.
    EXPECT_EQ(fnmatch(pattern.c_str(), c.file, 0) == 0, c.listed) << pattern << " against " << c.file;
}

// The refused cases show that the whole name must match: the extension must follow a dot and end
// the name. So shotpng, shot.pngx and archive.png.gz fail for png, and a.jpeg fails for jpg.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtensionPattern,
    testing::Values(PatternCase{"png", "shot.png", true}, PatternCase{"png", "shot.PNG", true},
                    PatternCase{"png", "Shot.pNg", true}, PatternCase{"jpeg", "a.JPEG", true},
                    PatternCase{"mp4", "clip.MP4", true}, PatternCase{"png", "shot.pngx", false},
                    PatternCase{"png", "shotpng", false}, PatternCase{"png", "shot.jpg", false},
                    PatternCase{"jpg", "a.jpeg", false}, PatternCase{"png", "archive.png.gz", false}));

// ---------------------------------------------------------------- page options

struct OptionsCase {
    const char* name;
    std::variant<Json, shell::Bytes> body;
    // Expected options, or the expected error text when error is set.
    shell::OpenDialogOptions options;
    // Null means the case must parse. Otherwise the text is compared whole, including the shared
    // prefix.
    const char* error = nullptr;
};

class OpenOptions : public testing::TestWithParam<OptionsCase> {};

TEST_P(OpenOptions, ReadsTheCommandArguments) {
    const auto& c = GetParam();
    auto parsed = shell::parse_open_options(c.body);
    if (c.error) {
        // ASSERT stops here, so error() is only read from a failed result.
        ASSERT_FALSE(parsed) << "expected: " << c.error;
        EXPECT_EQ(parsed.error().text, c.error);
        return;
    }
    // The streamed message is built only when the assertion fails, so error() is read only from a
    // failed result.
    ASSERT_TRUE(parsed) << parsed.error().text;
    EXPECT_EQ(parsed->directory, c.options.directory);
    EXPECT_EQ(parsed->multiple, c.options.multiple);
    EXPECT_EQ(parsed->title, c.options.title);
    EXPECT_EQ(parsed->default_path, c.options.default_path);
    // ASSERT on the counts so the index loop below never reads past either list.
    ASSERT_EQ(parsed->filters.size(), c.options.filters.size());
    for (std::size_t i = 0; i < parsed->filters.size(); ++i) {
        EXPECT_EQ(parsed->filters[i].name, c.options.filters[i].name);
        EXPECT_EQ(parsed->filters[i].extensions, c.options.filters[i].extensions);
    }
}

// Expected options for a folder picker opened at path, with every other member left at its
// default.
shell::OpenDialogOptions folder_at(std::string path) {
    shell::OpenDialogOptions options;
    options.directory = true;
    options.default_path = std::move(path);
    return options;
}

// Expected result of the filters_title_multiple case; the second filter keeps its empty extension
// list.
shell::OpenDialogOptions with_filters() {
    shell::OpenDialogOptions options;
    options.multiple = true;
    options.title = "Pick";
    options.filters = {{"Images", {"png", "jpg"}}, {"All", {}}};
    return options;
}

// Prefix every argument error starts with; adjacent string literals join it to each case's detail.
#define ARGS_ERROR "invalid args `options` for command `plugin:dialog|open`: "

// An absent options member, a null one, null members and unknown members all yield default
// options. Wrong types and a filter lacking extensions fail with a message naming what was found
// and what was expected.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenOptions,
    testing::Values(
        OptionsCase{"no_options", Json::object(), {}},
        OptionsCase{"null_options", Json{{"options", nullptr}}, {}},
        OptionsCase{"folder_picker",
                    Json{{"options", {{"directory", true}, {"defaultPath", "/home/u/Pictures"}}}},
                    folder_at("/home/u/Pictures")},
        OptionsCase{"null_members_are_absent",
                    Json{{"options", {{"directory", nullptr}, {"defaultPath", nullptr}, {"title", nullptr}}}},
                    {}},
        OptionsCase{"unknown_members_are_ignored",
                    Json{{"options", {{"recursive", true}, {"canCreateDirectories", false}}}},
                    {}},
        OptionsCase{
            "filters_title_multiple",
            Json{{"options",
                  {{"multiple", true},
                   {"title", "Pick"},
                   {"filters", Json::array({Json{{"name", "Images"}, {"extensions", {"png", "jpg"}}},
                                            Json{{"name", "All"}, {"extensions", Json::array()}}})}}}},
            with_filters()},
        OptionsCase{"options_not_an_object",
                    Json{{"options", 5}},
                    {},
                    ARGS_ERROR "invalid type: integer `5`, expected struct OpenDialogOptions"},
        OptionsCase{"directory_as_text",
                    Json{{"options", {{"directory", "yes"}}}},
                    {},
                    ARGS_ERROR "invalid type: string \"yes\", expected a boolean"},
        OptionsCase{"default_path_as_number",
                    Json{{"options", {{"defaultPath", 7}}}},
                    {},
                    ARGS_ERROR "invalid type: integer `7`, expected a string"},
        OptionsCase{"filter_without_extensions",
                    Json{{"options", {{"filters", Json::array({Json{{"name", "Images"}}})}}}},
                    {},
                    ARGS_ERROR "missing field `extensions`"},
        OptionsCase{"filters_not_a_list",
                    Json{{"options", {{"filters", "png"}}}},
                    {},
                    ARGS_ERROR "invalid type: string \"png\", expected a sequence"},
        OptionsCase{"extension_not_text",
                    Json{{"options", {{"filters", Json::array({Json{{"name", "I"}, {"extensions", {1}}}})}}}},
                    {},
                    ARGS_ERROR "invalid type: integer `1`, expected a string"}),
    [](const auto& info) { return std::string(info.param.name); });

// Raw bytes can't be read as arguments; only the shared prefix is checked, not the detail that
// follows it.
TEST(OpenOptionsBody, RawBytesAreRefused) {
    auto parsed = shell::parse_open_options(shell::Bytes{1, 2, 3});
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(parsed.error().text.starts_with(ARGS_ERROR)) << parsed.error().text;
}

// ---------------------------------------------------------------- starting folder

class TempTree : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root_ / "shots");
        // Leaves one real folder and one real file inside it for the starting-folder cases.
        test_support::write_file(root_ / "shots" / "a.png", "x");
    }
    // Declared before root_, so the folder exists when root_ is initialised from it, since members
    // initialise in declaration order.
    test_support::TempFolder folder_{"dialog_test"};
    const fs::path root_ = folder_.path();
};

TEST_F(TempTree, StartingFolderIsTheNearestExistingFolder) {
    const fs::path shots = root_ / "shots";
    struct Case {
        fs::path asked;
        std::optional<fs::path> opens;
    };
    // Each path resolves to the deepest folder that exists. A trailing slash, missing descendants,
    // a file, a path through a file, and '..' and '.' segments all end at shots, while an empty
    // path gives no folder.
    const Case cases[] = {
        {shots, shots},
        {shots.string() + "/", shots},
        {shots / "missing" / "deeper", shots},
        {shots / "a.png", shots},                  // a file: its folder
        {shots / "a.png" / "under-a-file", shots}, // nothing can exist under a file
        {root_ / "shots" / ".." / "shots" / ".", shots},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::existing_folder_for(c.asked), c.opens) << "asked " << c.asked;
    }
}

// ---------------------------------------------------------------- real dialogs

// Runs the default main context until ready() holds; false after the timeout.
template <class F> bool iterate_until(F ready, std::chrono::milliseconds timeout = 10s) {
    // steady_clock, so a change of the wall clock can neither stretch nor cut the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        // The deadline is checked only after ready() fails, so a condition that already holds
        // returns true even with a zero timeout.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Non-blocking iteration; when nothing was dispatched it sleeps 5 ms rather than spin,
        // then rechecks ready() and the deadline. A blocking iteration could wait forever for an
        // event that never comes.
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The file chooser dialogs on screen.
std::vector<GtkWidget*> shown_choosers() {
    std::vector<GtkWidget*> found;
    // The returned list must be freed, but its widgets carry no added reference, so only the list
    // is released below.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* node = toplevels; node; node = node->next) {
        auto* widget = GTK_WIDGET(node->data);
        // Only mapped choosers count, so a dialog created but not yet shown, or already hidden, is
        // not returned.
        if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_mapped(widget))
            found.push_back(widget);
    }
    g_list_free(toplevels);
    return found;
}

std::string current_folder(GtkWidget* dialog) {
    gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
    // A null result becomes an empty string, which chooser_folder reads as not yet known.
    std::string text = folder ? folder : "";
    g_free(folder);
    return text;
}

// The folder the chooser shows; it is known once the chooser has looked the folder up.
std::string chooser_folder(GtkWidget* dialog) {
    // The wait's result is ignored: after 5 s a possibly empty folder is returned, and the
    // caller's comparison reports it.
    iterate_until([&] { return !current_folder(dialog).empty(); }, 5s);
    return current_folder(dialog);
}

std::string chooser_name(GtkWidget* dialog) {
    gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
    std::string text = name ? name : "";
    g_free(name);
    return text;
}

class RealDialog : public TempTree {
  protected:
    // Runs once for the suite, before any fixture exists, and shares the outcome with every test
    // through has_display_.
    static void SetUpTestSuite() {
        // The chooser keeps its preferences through GSettings; in memory they leave no settings
        // daemon behind on the test's bus.
        setenv("GSETTINGS_BACKEND", "memory", 1);
        // gtk_init_check returns false instead of aborting when no display opens, which lets each
        // test skip.
        has_display_ = gtk_init_check(nullptr, nullptr);
    }
    void SetUp() override {
        // Skips before the shots folder is made; TearDown then returns early as well.
        if (!has_display_)
            GTEST_SKIP() << "no X display: run under scripts/with-session";
        TempTree::SetUp();
    }
    void TearDown() override {
        if (!has_display_)
            return;
        // Closes any dialog a failed test left open and waits up to 2 s for it to unmap, so the
        // next test's wait_for_dialog sees exactly one chooser.
        service_.close_all();
        iterate_until([] { return shown_choosers().empty(); }, 2s);
        TempTree::TearDown();
    }

    // The one dialog the service shows, once it is on screen.
    GtkWidget* wait_for_dialog() {
        GtkWidget* dialog = nullptr;
        bool shown = iterate_until([&] {
            auto choosers = shown_choosers();
            // Exactly one chooser is required; if two are on screen, the wait goes on until it
            // times out.
            if (choosers.size() == 1)
                dialog = choosers.front();
            return dialog != nullptr;
        });
        EXPECT_TRUE(shown) << "no dialog appeared";
        // The service's own count must agree with what is on screen.
        EXPECT_EQ(service_.open_dialogs(), 1u);
        return dialog;
    }

    // Types into the dialog as a user would: real key events from xdotool while the loop runs.
    // The dialog holds the keyboard meanwhile, so that another program's window taking the focus
    // (tests run side by side on one display) cannot catch the keys.
    void type_into(GtkWidget* dialog, const std::vector<std::string>& steps) {
        // wait_for_dialog returns only mapped dialogs, so the widget has a GdkWindow to grab.
        GdkWindow* window = gtk_widget_get_window(dialog);
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
        gtk_window_present(GTK_WINDOW(dialog));
        // The grab is retried for up to 20 s while another window may hold the keyboard. With
        // owner_events FALSE, every key event is reported to the dialog's window.
        ASSERT_TRUE(iterate_until(
            [&] {
                return gdk_seat_grab(seat, window, GDK_SEAT_CAPABILITY_KEYBOARD, FALSE, nullptr, nullptr,
                                     nullptr, nullptr) == GDK_GRAB_SUCCESS;
            },
            20s))
            << "the keyboard stayed taken";
        // Starting with true lets each step be appended alike with &&, and a failing step stops
        // the chain with a nonzero status. For example, {"key Escape"} gives "true && xdotool key
        // Escape".
        std::string command = "true";
        for (const auto& step : steps)
            command += " && xdotool " + step;
        // xdotool runs on another thread because its keys only reach the dialog while this thread
        // dispatches events in the loop below; a plain system() call here would block that loop.
        auto tool = std::async(std::launch::async, [command] { return std::system(command.c_str()); });
        const bool ended = iterate_until([&] { return tool.wait_for(0s) == std::future_status::ready; }, 20s);
        // Ungrabs before the asserts, since a failed ASSERT returns at once and would leave the
        // keyboard held.
        gdk_seat_ungrab(seat);
        ASSERT_TRUE(ended);
        ASSERT_EQ(tool.get(), 0) << command;
    }

    // The answer of a dialog; a dialog still open after the timeout is cancelled so the test ends.
    template <class T> T wait_for(std::future<T>& answer) {
        const bool answered = iterate_until([&] { return answer.wait_for(0s) == std::future_status::ready; });
        EXPECT_TRUE(answered) << "the dialog gave no answer";
        if (!answered) {
            // The tests expect close_all to release a waiting call with no file. The second wait
            // runs the loop until that happens, so get() below does not block forever.
            service_.close_all();
            iterate_until([&] { return answer.wait_for(0s) == std::future_status::ready; });
        }
        return answer.get();
    }

    shell::SaveDialogOptions save_options() const {
        // A save into shots with a suggested file name and two filters; the tests expect the first
        // filter to be selected and the default title to show.
        return {std::nullopt,
                (root_ / "shots").string(),
                "Glintra 2025-01-31 at 14.05.09.png",
                {{"PNG image", {"png"}}, {"JPEG image", {"jpg", "jpeg"}}}};
    }

    // Static, so SetUpTestSuite can record it before any fixture exists.
    static inline bool has_display_ = false;
    DialogService service_;
};

TEST_F(RealDialog, SaveRefusesToWaitOnTheMainThread) {
    // Called on the thread that runs the GTK loop: the call must fail rather than block that loop,
    // and no dialog is shown.
    auto answer = service_.save_file(save_options());
    ASSERT_FALSE(answer);
    EXPECT_EQ(service_.open_dialogs(), 0u);
}

TEST_F(RealDialog, SaveShowsFolderNameAndFiltersThenAnswersTheTypedName) {
    // save_file blocks until the dialog answers, so it runs on another thread while this thread
    // runs the loop that shows and drives the dialog.
    auto answer = std::async(std::launch::async, [&] { return service_.save_file(save_options()); });
    GtkWidget* dialog = wait_for_dialog();
    ASSERT_NE(dialog, nullptr);

    EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(dialog)), std::string("Save File"));
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SAVE);
    EXPECT_EQ(chooser_folder(dialog), (root_ / "shots").string());
    EXPECT_EQ(chooser_name(dialog), "Glintra 2025-01-31 at 14.05.09.png");
    std::vector<std::string> filters;
    GSList* list = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
    for (GSList* node = list; node; node = node->next)
        filters.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(node->data)));
    g_slist_free(list);
    EXPECT_EQ(filters, (std::vector<std::string>{"PNG image", "JPEG image"}));
    // The first filter given is the one selected when the dialog opens.
    EXPECT_EQ(gtk_file_filter_get_name(gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog))),
              std::string("PNG image"));

    // No modifier keys: the keyboard's modifier state is shared with whatever else runs on the display.
    type_into(dialog, {"key End", "key --repeat 40 --repeat-delay 5 BackSpace", "type --delay 20 shot",
                       "sleep 0.5", "key Return"});
    // The 40 backspaces after End outnumber the suggested name's characters, so they clear the
    // field. The answer is then the typed name alone, with no extension added.
    auto chosen = wait_for(answer);
    ASSERT_TRUE(chosen) << chosen.error().text;
    // The answer is the full path of the name in the folder the dialog shows.
    EXPECT_EQ(*chosen, (root_ / "shots" / "shot").string());
    EXPECT_TRUE(iterate_until([&] { return shown_choosers().empty(); }));
    EXPECT_EQ(service_.open_dialogs(), 0u);
}

TEST_F(RealDialog, EscapeCancelsTheSave) {
    auto answer = std::async(std::launch::async, [&] { return service_.save_file(save_options()); });
    GtkWidget* dialog = wait_for_dialog();
    ASSERT_NE(dialog, nullptr);
    type_into(dialog, {"key Escape"});
    auto chosen = wait_for(answer);
    ASSERT_TRUE(chosen) << chosen.error().text;
    // A cancel is a successful answer holding no path, not an error.
    EXPECT_EQ(*chosen, std::nullopt);
    // Cancelling writes no file under the suggested name.
    EXPECT_FALSE(fs::exists(root_ / "shots" / "Glintra 2025-01-31 at 14.05.09.png"));
}

TEST_F(RealDialog, SaveIntoAMissingFolderStartsAtItsParentAndCreatesNothing) {
    auto options = save_options();
    // Two folder levels below shots that do not exist; the dialog is expected to open at shots,
    // the nearest existing folder.
    options.starting_folder = (root_ / "shots" / "new" / "deeper").string();
    options.title = "Export";
    auto answer = std::async(std::launch::async, [&] { return service_.save_file(options); });
    GtkWidget* dialog = wait_for_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(dialog)), std::string("Export"));
    EXPECT_EQ(chooser_folder(dialog), (root_ / "shots").string());
    // Opening at a missing folder must not create it.
    EXPECT_FALSE(fs::exists(root_ / "shots" / "new"));
    // Closing through the service reads as a cancel: a successful answer with no path.
    service_.close_all();
    auto chosen = wait_for(answer);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, std::nullopt);
}

TEST_F(RealDialog, StoppingReleasesAThreadWaitingForASave) {
    auto answer = std::async(std::launch::async, [&] { return service_.save_file(save_options()); });
    ASSERT_NE(wait_for_dialog(), nullptr);
    service_.close_all();
    auto chosen = wait_for(answer);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, std::nullopt);
    // The count drops to zero once the released call has returned.
    EXPECT_EQ(service_.open_dialogs(), 0u);
}

TEST_F(RealDialog, FolderPickerAnswersTheFolderOrNull) {
    struct Case {
        std::vector<std::string> keys;
        Json expected;
    };
    // Escape answers JSON null; Return answers the folder path as a JSON string.
    const Case cases[] = {
        {{"key Escape"}, nullptr},
        // Return selects: with no folder chosen in the list, the folder being shown is the answer.
        {{"key Return"}, (root_ / "shots").string()},
    };
    for (const auto& c : cases) {
        std::optional<Json> answer;
        // open returns at once and answers through the callback. The options come from the same
        // JSON the page sends, and the dereference assumes they parse.
        service_.open(*shell::parse_open_options(Json{
                          {"options", {{"directory", true}, {"defaultPath", (root_ / "shots").string()}}}}),
                      [&](Json value) { answer = std::move(value); });
        GtkWidget* dialog = wait_for_dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)),
                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
        EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(dialog)), std::string("Select Folder"));
        EXPECT_EQ(chooser_folder(dialog), (root_ / "shots").string());
        // The loop keeps running while the dialog is open: the call returned at once.
        EXPECT_FALSE(answer);
        type_into(dialog, c.keys);
        // The callback fires while the loop runs, so the answer only appears during this wait.
        ASSERT_TRUE(iterate_until([&] { return answer.has_value(); })) << c.keys.front();
        EXPECT_EQ(*answer, c.expected) << c.keys.front();
        // Waits for the dialog to unmap before the next case, so wait_for_dialog then finds only
        // the new one.
        EXPECT_TRUE(iterate_until([] { return shown_choosers().empty(); }));
    }
}

TEST_F(RealDialog, FilePickerPreselectsTheDefaultFile) {
    std::optional<Json> answer;
    // A defaultPath naming a file preselects it, so Return alone answers that file.
    service_.open(*shell::parse_open_options(
                      Json{{"options", {{"defaultPath", (root_ / "shots" / "a.png").string()}}}}),
                  [&](Json value) { answer = std::move(value); });
    GtkWidget* dialog = wait_for_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_OPEN);
    type_into(dialog, {"key Return"});
    ASSERT_TRUE(iterate_until([&] { return answer.has_value(); }));
    // A single-file picker answers one path as a JSON string, not a list.
    EXPECT_EQ(*answer, Json((root_ / "shots" / "a.png").string()));
}

} // namespace
