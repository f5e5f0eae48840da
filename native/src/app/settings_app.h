#pragma once
// The settings on the running program: the record held in the application's state, the store file it
// is kept in, loading it at start and the bodies of the get_settings and set_settings commands.
#include "core/error.h"
#include "core/settings.h"
#include "shell/ipc.h"
#include "shell/json_decode.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace shell {
class App;
class Store;
} // namespace shell

namespace glintra {

// The same through the application's state registry; the defaults before the state is registered.
Settings current_settings(shell::App& app);
std::shared_ptr<SettingsState> settings_state(shell::App& app);

// The key-value store file that holds the settings, as set_settings needs it.
class SettingsStore {
  public:
    virtual ~SettingsStore() = default;
    virtual std::optional<shell::Json> get(const std::string& key) const = 0;
    virtual void set(const std::string& key, shell::Json value) = 0; // also schedules the auto-save
    virtual Result<void> save() = 0;                                 // writes the file now
    // Why the file could not be read when it was opened (the store then began empty), if it could not.
    virtual std::optional<std::string> load_error() const = 0;
    // Leaves the file as it is until the content changes, and moves it aside before that change is
    // written, so that what the user wrote survives a record that replaces it.
    virtual void keep_file_aside() = 0;
};

// The rest of the world that loading and applying settings touch. The real one sits on the running
// application's services (app_settings_services); tests give fakes.
class SettingsServices {
  public:
    virtual ~SettingsServices() = default;
    // Opens "settings.json" in the application data folder with a 100 ms auto-save.
    virtual Result<std::shared_ptr<SettingsStore>> open_store() = 0;
    virtual Result<void> set_launch_at_login(bool enabled) = 0;
    // Registers the record's three hotkeys anew; the error is the first failure's text.
    virtual Result<void> register_hotkeys(const Settings& settings) = 0;
    // Why no global hotkey can exist on this desktop, or none where they can.
    virtual std::optional<std::string> hotkeys_unavailable() const { return std::nullopt; }
};

std::unique_ptr<SettingsServices> app_settings_services(shell::App& app);
// The settings file, relative to the application data folder.
inline constexpr const char* settings_file_name = "settings.json";
// The store service's "settings.json" (100 ms auto-save), opened once and shared afterwards.
Result<std::shared_ptr<shell::Store>> open_settings_store(shell::App& app);

// The record to start with and, when the stored record could not be used, why.
struct LoadedSettings {
    Settings settings;
    std::optional<std::string> problem; // the store's or the decoder's text
};

// The record to start with: the stored one, decoded and sanitised; the defaults when the store has
// no "settings" (a first start), and also, with the problem named, when the store cannot be opened
// or read or holds something the decoder refuses. A file that holds such a record is kept aside
// before the first write over it. A save folder that is not a full path after expansion gives way
// to the default, with a WARN. Writes nothing.
LoadedSettings load_settings(SettingsServices& services);

// What the user is told once at start-up when the stored settings could not be used.
inline constexpr std::string_view settings_unreadable_toast =
    "Settings could not be read; defaults are in use";

// get_settings: the written form of the current record.
std::string get_settings(SettingsState& state);

// set_settings with the command's body (argument "settings"): decodes, sanitises, refuses a save
// folder that save_folder_problem or relative_save_folder_problem names, registers the hotkeys (restoring the
// previous ones on failure; on a desktop where hotkeys cannot exist their texts are kept as given and nothing
// is registered), switches launch at login when the flag changed, stores and writes the file, then replaces
// the current record. Gives the written form of the new record. Main thread.
Result<std::string> set_settings(SettingsServices& services, SettingsState& state,
                                 const shell::CommandBody& body);

// The two commands on the running application (its SettingsState and services).
std::string get_settings(shell::App& app);
Result<std::string> set_settings(shell::App& app, const shell::CommandBody& body);

} // namespace glintra
