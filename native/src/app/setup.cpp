#include "app/setup.h"

#include "app/hotkeys.h"
#include "app/icons.h"
#include "app/requests.h"
#include "app/routine.h"
#include "app/settings_app.h"
#include "app/windows.h"
#include "history/history.h"
#include "overlay/toast.h"
#include "shell/app.h"
#include "shell/fs.h"
#include "shell/log.h"
#include "shell/runtime.h"
#include "shell/services/paths.h"
#include "shell/tray.h"

#include <cstdlib>
#include <fmt/format.h>
#include <glib.h>

namespace glintra {

namespace {

constexpr const char* fallback_area_hotkey = "CmdOrCtrl+Shift+2";

// The session type as text; an unset or non-UTF-8 value reads "n/a".
std::string session_type() {
    const char* value = std::getenv("XDG_SESSION_TYPE");
    if (!value || !g_utf8_validate(value, -1, nullptr))
        return "n/a";
    return value;
}

shell::TrayAttributes tray_attributes() {
    using shell::MenuItem;
    shell::TrayAttributes attributes;
    attributes.id = "main";
    attributes.tooltip = "Glintra";
    attributes.icon_png = tray_icon_png();
    attributes.symbolic_icon_svg = tray_symbolic_svg();
    attributes.icon_as_template = true;
    attributes.menu_on_left_click = true;
    attributes.menu = {
        MenuItem::item("capture", "Capture area"),
        MenuItem::item("fullscreen", "Capture full screen"),
        MenuItem::item("window", "Capture window"),
        MenuItem::submenu("Delayed capture",
                          {MenuItem::item("delay3", "In 3 seconds"), MenuItem::item("delay5", "In 5 seconds"),
                           MenuItem::item("delay10", "In 10 seconds")}),
        MenuItem::separator(),
        MenuItem::item("history", "History\u2026"),
        MenuItem::item("folder", "Open save folder"),
        MenuItem::item("settings", "Settings\u2026"),
        MenuItem::separator(),
        MenuItem::item("quit", "Quit Glintra"),
    };
    attributes.on_menu_event = [](shell::App& app, const std::string& id) { on_tray_menu_event(app, id); };
    return attributes;
}

// Registers the hotkeys; when PrintScreen is taken, tries Ctrl+Shift+2 for this run only. Every
// outcome but success is reported in a toast.
void register_startup_hotkeys(shell::App& app) {
    Settings settings = current_settings(app);
    auto first = register_hotkeys(app, settings);
    if (first)
        return;
    const std::string failure = app_error_text(first.error());
    shell::log::warn(log_target, "{}", failure);
    if (settings.hotkey_area == "PrintScreen") {
        settings.hotkey_area = fallback_area_hotkey;
        if (register_hotkeys(app, settings)) {
            show_toast(app, "PrintScreen is taken. Using Ctrl+Shift+2 (see Settings)");
            return;
        }
    }
    show_toast(app, failure == no_hotkeys_on_wayland ? no_hotkeys_on_wayland_toast : failure);
}

// Removes what writes cut short by the end of an earlier run left: their temporary files in the
// save folder, the data folder and its history folder. On the pool, since the save folder may be a
// slow network share.
void remove_unfinished_files(shell::App& app) {
    const std::filesystem::path data = shell::paths::app_data_dir(app.config().identifier);
    std::vector<std::filesystem::path> folders{data, data / history_images_folder_name};
    if (const std::string saves = current_settings(app).save_folder; saves.starts_with('/'))
        folders.emplace_back(saves);
    shell::runtime::spawn([folders = std::move(folders)] {
        for (const auto& folder : folders) {
            if (const std::size_t removed = shell::remove_stale_temporary_files(folder))
                shell::log::info(log_target, "removed {} unfinished file(s) of an earlier run in {}", removed,
                                 shell::path_text(folder));
        }
    });
}

} // namespace

shell::Result<void> app_setup(shell::App& app) {
    shell::log::info(log_target, "Glintra starting, session={}", session_type());

    auto services = app_settings_services(app);
    LoadedSettings loaded = load_settings(*services);
    app.manage(std::make_shared<SettingsState>(std::move(loaded.settings)));
    if (loaded.problem) {
        shell::log::warn(log_target, "settings could not be read, using the defaults: {}", *loaded.problem);
        show_toast(app, settings_unreadable_toast);
    }
    remove_unfinished_files(app);

    if (auto tray = shell::build_tray(app, tray_attributes()); !tray)
        return tray;
    // The run before this one in the same process ended on a library's fatal error (a web process
    // that died as it started): the tray and hotkeys are back, and whatever was open is gone.
    if (auto reason = app.restart_reason()) {
        shell::log::warn(log_target, "started again after a fatal error: {}", *reason);
        show_toast(app, fmt::format("Glintra restarted after an error: {}", *reason));
    }

    register_startup_hotkeys(app);

    if (auto args = app.args(); !args.empty())
        handle_capture_args(app, args);
    warm_up_web_process_after_start_up();
    return {};
}

void on_second_instance(shell::App& app, std::vector<std::string> args, std::string) {
    if (handle_capture_args(app, args))
        return;
    if (auto shown = show_or_create_window(app, "settings", "Glintra Settings", 620, 680); !shown) {
        shell::log::error(log_target, "{}", app_error_text(shown.error()));
    }
}

} // namespace glintra
