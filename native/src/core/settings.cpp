/*
 * Implements the settings record's defaults, sanitising and JSON forms. One table of 13 fields
 * binds each key to a decoder and a writer made from a member pointer, and that table drives both
 * the written form (in table order) and the decoding of the object and array forms;
 * stored_settings copies the written form into a sorted object. Decoding never clamps or replaces
 * values, so a caller runs sanitize_settings after decode_settings or settings_argument.
 * current_settings copies the shared record under its mutex.
 */
#include "core/settings.h"

#include "shell/text.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fmt/format.h>
#include <type_traits>
#include <utility>

namespace glintra {

namespace {

constexpr const char* default_pattern = "Glintra {YYYY-MM-DD} at {HH.mm.ss}";

// Code points of the Unicode White_Space set, listed by value; zero-width characters such as
// U+200B are not among them, so a text made of those is not blank.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The picture folder under a home directory, joined as path components.
std::string picture_folder(std::string home) {
    // A separator is added only when missing, so "/home/u" and "/home/u/" both give
    // "/home/u/Pictures/Glintra"; an empty home gives the relative "Pictures/Glintra".
    if (!home.empty() && home.back() != '/')
        home += '/';
    return shell::utf8_lossy(home + "Pictures/Glintra");
}

// HOME wins over USERPROFILE; with neither, the folder is empty, which
// relative_save_folder_problem lets through.
std::string default_save_folder() {
    if (const char* home = std::getenv("HOME"))
        return picture_folder(home);
    if (const char* profile = std::getenv("USERPROFILE"))
        return picture_folder(profile);
    return {};
}

// The 13 fields by key, in declaration order: each key's decoder and writer.
template <auto Member> using FieldType = std::remove_cvref_t<decltype(std::declval<Settings&>().*Member)>;

// The decoder is picked at compile time from the member's type, and the member is assigned only
// when decoding succeeds.
template <auto Member> shell::Result<void> decode_field(Settings& settings, const shell::Json& value) {
    using T = FieldType<Member>;
    auto decoded = [&]() -> shell::Result<T> {
        if constexpr (std::is_same_v<T, std::string>)
            return shell::decode_string(value);
        else if constexpr (std::is_same_v<T, bool>)
            return shell::decode_bool(value);
        else
            return shell::decode_unsigned<T>(value);
    }();
    if (!decoded)
        return std::unexpected(std::move(decoded.error()));
    settings.*Member = std::move(*decoded);
    return {};
}

template <auto Member>
void write_field(const Settings& settings, nlohmann::ordered_json& json, const char* key) {
    json[key] = settings.*Member;
}

// One row of the table; plain function pointers let the array be constexpr yet be walked at run
// time.
struct Field {
    const char* key;
    shell::Result<void> (*decode)(Settings&, const shell::Json&);
    void (*write)(const Settings&, nlohmann::ordered_json&, const char*);
};

template <auto Member> constexpr Field field(const char* key) {
    return {key, decode_field<Member>, write_field<Member>};
}

// The order must match Settings' declaration order: the array form maps element i to fields[i],
// and the written form takes its key order from here.
constexpr std::array<Field, 13> fields{
    field<&Settings::hotkey_area>("hotkeyArea"),
    field<&Settings::hotkey_fullscreen>("hotkeyFullscreen"),
    field<&Settings::hotkey_window>("hotkeyWindow"),
    field<&Settings::save_folder>("saveFolder"),
    field<&Settings::file_name_pattern>("fileNamePattern"),
    field<&Settings::format>("format"),
    field<&Settings::jpg_quality>("jpgQuality"),
    field<&Settings::after_capture_default>("afterCaptureDefault"),
    field<&Settings::auto_save_copies>("autoSaveCopies"),
    field<&Settings::launch_at_login>("launchAtLogin"),
    field<&Settings::show_size_label>("showSizeLabel"),
    field<&Settings::default_color>("defaultColor"),
    field<&Settings::default_stroke>("defaultStroke"),
};

} // namespace

// Walks code point by code point; the empty text is blank, and any invalid UTF-8 sequence makes
// the text not blank.
bool is_blank(std::string_view text) {
    while (!text.empty()) {
        const auto step = shell::utf8_sequence(text);
        if (!step.valid || !is_white_space(step.code_point))
            return false;
        text.remove_prefix(step.length);
    }
    return true;
}

std::optional<std::string> save_folder_problem(std::string_view folder) {
    for (std::size_t i = 0; i < folder.size(); ++i) {
        // The first control character decides the message; its code point is printed with at least
        // four hex digits, so a tab gives "U+0009".
        if (const std::size_t length = shell::control_character_at(folder, i)) {
            const auto step = shell::utf8_sequence(folder.substr(i, length));
            return fmt::format("The save folder contains a control character (U+{:04X})",
                               static_cast<std::uint32_t>(step.code_point));
        }
    }
    return std::nullopt;
}

std::string expand_home_folder(std::string folder) {
    // Only "~" alone or "~/…" expands; "~user/x" is returned as it is.
    if (folder != "~" && !folder.starts_with("~/"))
        return folder;
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/')
        return folder;
    std::string expanded = home;
    // Trailing slashes are dropped but a lone "/" is kept, so HOME "/home/u/" becomes "/home/u".
    while (expanded.size() > 1 && expanded.back() == '/')
        expanded.pop_back();
    // When HOME is "/", skipping two characters drops "~/" so "~/shots" gives "/shots" rather than
    // "//shots"; otherwise only "~" is dropped, so "/home/u" plus "/shots" gives "/home/u/shots".
    if (folder.size() > 1)
        expanded += folder.substr(expanded == "/" ? 2 : 1);
    return shell::utf8_lossy(expanded);
}

std::optional<std::string> relative_save_folder_problem(std::string_view folder) {
    // Only a leading "/" counts, so an unexpanded "~/x" is reported; callers expand first.
    if (folder.empty() || folder.starts_with('/'))
        return std::nullopt;
    return fmt::format("The save folder must be a full path, starting with / or ~/: {}", folder);
}

Settings default_settings() {
    return Settings{
        .hotkey_area = "CmdOrCtrl+Shift+2",
        .hotkey_fullscreen = "CmdOrCtrl+Shift+1",
        .hotkey_window = "CmdOrCtrl+Shift+7",
        .save_folder = default_save_folder(),
        .file_name_pattern = default_pattern,
        .format = "png",
        .jpg_quality = 90,
        .after_capture_default = "copy",
        .auto_save_copies = true,
        .launch_at_login = false,
        .show_size_label = true,
        .default_color = "#FF3B30",
        .default_stroke = 4,
    };
}

Settings sanitize_settings(Settings s) {
    // The trimmed text only decides emptiness; a kept text keeps its surrounding spaces.
    if (is_blank(s.save_folder))
        s.save_folder = default_save_folder();
    else
        s.save_folder = expand_home_folder(std::move(s.save_folder));
    if (is_blank(s.file_name_pattern))
        s.file_name_pattern = default_pattern;
    // The comparison is exact, so "PNG" or "jpeg" fall back to "png".
    if (s.format != "png" && s.format != "jpg")
        s.format = "png";
    // A quality of 0 becomes 10 and 200 becomes 100.
    s.jpg_quality = std::clamp<std::uint8_t>(s.jpg_quality, 10, 100);
    if (s.after_capture_default != "none" && s.after_capture_default != "copy" &&
        s.after_capture_default != "save")
        s.after_capture_default = "copy";
    // A stroke of 0 becomes 1 and 50 becomes 32.
    s.default_stroke = std::clamp<std::uint32_t>(s.default_stroke, 1, 32);
    return s;
}

nlohmann::ordered_json written_settings(const Settings& settings) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const auto& f : fields)
        f.write(settings, json, f.key);
    return json;
}

std::string serialize_settings(const Settings& settings) {
    // A text that is not UTF-8 (only possible for a record built in code) is written with U+FFFD
    // rather than failing the answer.
    return written_settings(settings).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

shell::Json stored_settings(const Settings& settings) {
    // nlohmann::json keeps object keys sorted by byte value.
    const auto written = written_settings(settings);
    shell::Json json = shell::Json::object();
    for (const auto& [key, value] : written.items())
        json[key] = value;
    return json;
}

Result<Settings> decode_settings(const shell::Json& value) {
    // Starting from the defaults is what gives absent keys and a short array their default values.
    Settings settings = default_settings();
    if (value.is_object()) {
        // Object members come in ascending byte order of their keys, so the first error reported
        // is that of the smallest key.
        for (const auto& [key, member] : value.items()) {
            for (const auto& field : fields) {
                // A key matching no field is passed over.
                if (key != field.key)
                    continue;
                if (auto decoded = field.decode(settings, member); !decoded)
                    return fail(decoded.error().text);
                break;
            }
        }
        return settings;
    }
    if (value.is_array()) {
        // A short array decodes only a prefix: three elements set just the three hotkeys.
        const std::size_t count = std::min(value.size(), fields.size());
        for (std::size_t i = 0; i < count; ++i)
            if (auto decoded = fields[i].decode(settings, value[i]); !decoded)
                return fail(decoded.error().text);
        // The elements are decoded before the length is checked, so a bad value among the first 13
        // is reported in place of the length error.
        if (value.size() > fields.size())
            return fail(shell::invalid_length(value.size(), "fewer elements in array"));
        return settings;
    }
    // Any other JSON type, such as null, a number or a string, is a type error naming "struct
    // Settings".
    return fail(shell::invalid_type(value, "struct Settings"));
}

Result<Settings> settings_argument(const shell::CommandBody& body) {
    constexpr std::string_view command = "set_settings", key = "settings";
    auto found = shell::find_argument(body, command, key);
    // An error here means the body could not be searched; an empty optional below means the key is
    // absent.
    if (!found)
        return fail(shell::invalid_args(key, command, found.error().text));
    if (!*found)
        return fail(shell::invalid_args(key, command, shell::missing_key(command, key)));
    auto decoded = decode_settings(**found);
    if (!decoded)
        return fail(shell::invalid_args(key, command, app_error_text(decoded.error())));
    return decoded;
}

Settings current_settings(SettingsState& state) {
    auto guard = state.record.lock();
    if (!guard)
        return default_settings();
    // The record is copied while the lock is held, so callers never keep the lock.
    return **guard;
}

} // namespace glintra
