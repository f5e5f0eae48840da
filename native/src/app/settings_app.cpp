#include "app/settings_app.h"

#include "app/hotkeys.h"
#include "app/setup.h"
#include "shell/app.h"
#include "shell/log.h"
#include "shell/services/autostart.h"
#include "shell/services/store.h"

#include <chrono>

// Loading and applying the settings, and their ties to the running application's services.

namespace glintra {

namespace {

constexpr const char* store_key = "settings";
constexpr auto store_autosave = std::chrono::milliseconds(100);

// Adapts the shell's store to what set_settings needs.
class ShellSettingsStore final : public SettingsStore {
  public:
    explicit ShellSettingsStore(std::shared_ptr<shell::Store> store) : store_(std::move(store)) {}
    std::optional<shell::Json> get(const std::string& key) const override { return store_->get(key); }
    void set(const std::string& key, shell::Json value) override { store_->set(key, std::move(value)); }
    Result<void> save() override { return from_shell(store_->save()); }
    std::optional<std::string> load_error() const override { return store_->load_error(); }
    void keep_file_aside() override { store_->keep_file_aside(); }

  private:
    std::shared_ptr<shell::Store> store_;
};

class AppSettingsServices final : public SettingsServices {
  public:
    explicit AppSettingsServices(shell::App& app) : app_(app) {}

    Result<std::shared_ptr<SettingsStore>> open_store() override {
        auto store = open_settings_store(app_);
        if (!store)
            return std::unexpected(std::move(store.error()));
        return std::make_shared<ShellSettingsStore>(std::move(*store));
    }
    Result<void> set_launch_at_login(bool enabled) override {
        auto* autostart = app_.service<shell::AutostartService>();
        if (!autostart)
            return fail("the autostart service is not registered");
        return from_shell(enabled ? autostart->enable() : autostart->disable());
    }
    Result<void> register_hotkeys(const Settings& settings) override {
        return glintra::register_hotkeys(app_, settings);
    }
    std::optional<std::string> hotkeys_unavailable() const override { return glintra::hotkeys_unavailable(); }

  private:
    shell::App& app_;
};

} // namespace

std::shared_ptr<SettingsState> settings_state(shell::App& app) {
    return app.state<SettingsState>();
}

Settings current_settings(shell::App& app) {
    auto state = settings_state(app);
    if (!state)
        return default_settings();
    return current_settings(*state);
}

Result<std::shared_ptr<shell::Store>> open_settings_store(shell::App& app) {
    auto* service = app.service<shell::StoreService>();
    if (!service)
        return fail("the store service is not registered");
    return from_shell(service->open(settings_file_name, store_autosave));
}

std::unique_ptr<SettingsServices> app_settings_services(shell::App& app) {
    return std::make_unique<AppSettingsServices>(app);
}

LoadedSettings load_settings(SettingsServices& services) {
    LoadedSettings loaded{default_settings(), std::nullopt};
    if (auto store = services.open_store()) {
        if (auto error = (*store)->load_error()) {
            loaded.problem = std::move(*error);
        } else if (auto stored = (*store)->get(store_key)) {
            if (auto decoded = decode_settings(*stored)) {
                loaded.settings = std::move(*decoded);
            } else {
                loaded.problem = app_error_text(decoded.error());
                (*store)->keep_file_aside();
            }
        }
    } else {
        loaded.problem = app_error_text(store.error());
    }
    const bool folder_given = !is_blank(loaded.settings.save_folder);
    loaded.settings = sanitize_settings(std::move(loaded.settings));
    // A folder set by hand in the file, or by an older version, that would depend on the working
    // folder: the default takes its place for this run, and the file keeps what it holds.
    if (folder_given) {
        if (auto problem = relative_save_folder_problem(loaded.settings.save_folder)) {
            loaded.settings.save_folder = default_settings().save_folder;
            shell::log::warn(log_target, "{}; saving to {} instead", *problem, loaded.settings.save_folder);
        }
    }
    return loaded;
}

std::string get_settings(SettingsState& state) {
    return serialize_settings(current_settings(state));
}

Result<std::string> set_settings(SettingsServices& services, SettingsState& state,
                                 const shell::CommandBody& body) {
    auto decoded = settings_argument(body);
    if (!decoded)
        return std::unexpected(std::move(decoded.error()));

    const bool folder_given = !is_blank(decoded->save_folder);
    Settings next = sanitize_settings(std::move(*decoded));
    if (auto problem = save_folder_problem(next.save_folder))
        return fail(std::move(*problem));
    if (folder_given) {
        if (auto problem = relative_save_folder_problem(next.save_folder))
            return fail(std::move(*problem));
    }
    const Settings previous = current_settings(state);

    // Where no hotkey can exist (a Wayland session), the texts are kept for a desktop where they can,
    // and the rest of the record still applies: the window says so without refusing the save.
    const bool register_hotkeys = !services.hotkeys_unavailable();
    if (auto registered = register_hotkeys ? services.register_hotkeys(next) : Result<void>{}; !registered) {
        // Put the shortcuts that were working back; what that gives is of no further interest.
        (void)services.register_hotkeys(previous);
        return std::unexpected(std::move(registered.error()));
    }

    if (next.launch_at_login != previous.launch_at_login) {
        if (auto switched = services.set_launch_at_login(next.launch_at_login); !switched)
            shell::log::warn(log_target, "autostart change failed: {}", app_error_text(switched.error()));
    }

    auto store = services.open_store();
    if (!store)
        return std::unexpected(std::move(store.error()));
    (*store)->set(store_key, stored_settings(next));
    if (auto saved = (*store)->save(); !saved)
        return std::unexpected(std::move(saved.error()));

    // A poisoned record stays as it is; the file already holds the new one and the call succeeds.
    if (auto guard = state.record.lock())
        **guard = next;
    return serialize_settings(next);
}

std::string get_settings(shell::App& app) {
    return serialize_settings(current_settings(app));
}

Result<std::string> set_settings(shell::App& app, const shell::CommandBody& body) {
    auto state = settings_state(app);
    if (!state)
        return fail("the settings are not loaded yet");
    return set_settings(*app_settings_services(app), *state, body);
}

} // namespace glintra
