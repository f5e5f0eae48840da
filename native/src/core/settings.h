#pragma once
// The user's settings: the record with its defaults and sanitising rules, its JSON forms (written
// for answers, stored in "settings.json", accepted when decoding) and the process-wide SettingsState.
// Loading, storing and the get_settings and set_settings commands are in app/settings_app.h.
#include "core/error.h"
#include "shell/ipc.h"
#include "shell/json_decode.h"
#include "shell/mutex.h"

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace glintra {

// Declaration order is the order of the written form and of the array form.
struct Settings {
    std::string hotkey_area;
    std::string hotkey_fullscreen;
    std::string hotkey_window;
    std::string save_folder;
    std::string file_name_pattern;
    std::string format;
    std::uint8_t jpg_quality = 0;
    std::string after_capture_default;
    bool auto_save_copies = false;
    bool launch_at_login = false;
    bool show_size_label = false;
    std::string default_color;
    std::uint32_t default_stroke = 0;

    bool operator==(const Settings&) const = default;
};

// The defaults, made afresh from the environment (HOME, else USERPROFILE) on every call.
Settings default_settings();

// True when text is empty or only Unicode white space (an unusable folder, pattern or hotkey).
bool is_blank(std::string_view text);

// Why a save folder cannot be used whatever the file system says: a control character in it (a NUL
// would cut the path short, and the folder named would be another). None for a usable text.
std::optional<std::string> save_folder_problem(std::string_view folder);

// A save folder typed as "~" or "~/…" names a folder in the home directory: the text with its "~"
// replaced by HOME. Any other text, or any text when HOME is not a full path, is given back as it is.
std::string expand_home_folder(std::string folder);

// Why a save folder cannot be used as the folder files go to: a text that is not a full path would
// name a folder under whatever the working folder of the moment is, and history entries made there
// would be lost to the next start. None for a full path and for the empty text (no home at all).
std::optional<std::string> relative_save_folder_problem(std::string_view folder);

// Clamps the numbers, replaces unknown format and action names and empty texts by their defaults,
// and expands a save folder in the home directory (expand_home_folder).
Settings sanitize_settings(Settings settings);

// The written form: compact JSON, keys in declaration order. This is the text get_settings and
// set_settings answer with.
std::string serialize_settings(const Settings& settings);
// The same form as a JSON value that keeps its key order, for embedding in a larger answer.
nlohmann::ordered_json written_settings(const Settings& settings);

// The stored form: a JSON object whose keys are sorted, as the store holds it under "settings".
shell::Json stored_settings(const Settings& settings);

// Decodes an accepted form: an object (missing keys take the defaults, unknown keys are passed
// over, keys are checked in ascending byte order) or an array of at most 13 values in declaration
// order. The error is the decoder's message. Never sanitises.
Result<Settings> decode_settings(const shell::Json& value);

// The argument "settings" of set_settings, decoded (not sanitised); the failure is the text the page
// receives: "invalid args `settings` for command `set_settings`: {decoder's message}".
Result<Settings> settings_argument(const shell::CommandBody& body);

// The process-wide current record. Registered by the setup hook; replaced only by set_settings.
class SettingsState {
  public:
    explicit SettingsState(Settings settings) : record(std::move(settings)) {}
    shell::Mutex<Settings> record;
};

// A copy of the current record; the defaults when the lock is poisoned. Any thread.
Settings current_settings(SettingsState& state);

} // namespace glintra
