/*
 * Runs the window-side actions: tray menu ids become captures, window openings, the save folder or
 * quit; a page that ended reloads, closes or hands its window back depending on its label and
 * whether it had loaded; settings and history windows are shown or made on the main thread; and
 * paths are opened with xdg-open. Menu actions that can fail are only logged.
 */
#include "app/windows.h"

#include "app/commands.h"
#include "app/requests.h"
#include "app/settings_app.h"
#include "app/setup.h"
#include "overlay/toast.h"
#include "shell/app.h"
#include "shell/log.h"
#include "shell/main_thread.h"
#include "shell/window.h"

#include <cerrno>
#include <filesystem>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace glintra {

void on_tray_menu_event(shell::App& app, std::string_view id) {
    // The delayed entries are all area captures with 3, 5 or 10 seconds of delay; an unknown id
    // does nothing.
    if (id == "capture")
        trigger_capture(app, CaptureMode::Area, 0);
    else if (id == "fullscreen")
        trigger_capture(app, CaptureMode::Fullscreen, 0);
    else if (id == "window")
        trigger_capture(app, CaptureMode::Window, 0);
    else if (id == "delay3")
        trigger_capture(app, CaptureMode::Area, 3);
    else if (id == "delay5")
        trigger_capture(app, CaptureMode::Area, 5);
    else if (id == "delay10")
        trigger_capture(app, CaptureMode::Area, 10);
    else if (id == "history")
        log_menu_error(show_or_create_window(app, "history", "Glintra History", 900, 620));
    else if (id == "settings")
        log_menu_error(show_or_create_window(app, "settings", "Glintra Settings", 620, 680));
    else if (id == "folder")
        log_menu_error(open_save_folder_dir(app));
    else if (id == "quit")
        app.exit(0);
}

void on_page_ended(shell::App& app, const shell::PageEnded& ended) {
    const std::string& label = ended.label;
    // Overlay windows belong to the running capture, so ending one is left to the capture code.
    if (label.starts_with("overlay-"))
        return end_capture_without_page(app, label, ended.reason);
    shell::Window window(label);
    if (label.starts_with("toast-")) {
        // Its page closes it when its time is up; without a page it would stay.
        (void)window.destroy();
        return;
    }
    // A page that had loaded is loaded again in the same window rather than closed.
    if (ended.had_loaded) {
        shell::log::warn(log_target, "the page of {} {}; loading it again", label, ended.reason);
        if (auto reloaded = window.reload(); !reloaded)
            shell::log::error(log_target, "{}", reloaded.error().text);
        return;
    }
    shell::log::warn(log_target, "the page of {} {} before it had loaded; closing the window", label,
                     ended.reason);
    // A pin is removed from the capture state through close_pin, which destroys the window, and
    // the user is told why it vanished.
    if (label.starts_with("pin-")) {
        (void)close_pin(capture_state(app), label, [&] { return window.destroy(); });
        show_toast(app, fmt::format("Pin closed: its page {}", ended.reason));
        return;
    }
    (void)window.destroy();
}

Result<void> show_or_create_window(shell::App&, const std::string& label, const std::string& title,
                                   double width, double height) {
    // The window work runs on the main thread, and its result is returned here, so the reference
    // captures stay valid while it runs.
    return shell::run_on_main([&]() -> Result<void> {
        // The label identifies the window: an existing one is shown and focused instead of a
        // second one being made.
        if (auto window = shell::get_window(label)) {
            if (auto shown = window->show(); !shown)
                return fail(shown.error());
            return from_shell(window->set_focus());
        }
        shell::WindowAttributes attributes;
        attributes.label = label;
        attributes.title = title;
        attributes.inner_size = shell::Size{width, height};
        attributes.min_inner_size = shell::Size{480, 360};
        attributes.center = true;
        auto window = shell::create_window(attributes);
        if (!window)
            return fail(window.error());
        return from_shell(window->set_focus());
    });
}

Result<void> open_save_folder_dir(shell::App& app) {
    const std::string folder = current_settings(app).save_folder;
    // The error stays clear when the folder is empty, so the check below then lets the opener run.
    std::error_code error;
    // An empty path names nothing to create; the opener is still asked.
    if (!folder.empty())
        std::filesystem::create_directories(folder, error);
    if (error)
        return fail(error);
    return open_with_system(folder);
}

Result<void> open_with_system(const std::string& path) {
    std::string program = "xdg-open";
    char* argv[] = {program.data(), const_cast<char*>(path.c_str()), nullptr};
    shell::ProgramEnvironment environment;
    pid_t pid = 0;
    // posix_spawnp searches PATH and returns the error number itself instead of setting errno.
    if (int failed = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environment.envp())) {
        // The bare system text would not tell the user that a command is missing, nor which one.
        const std::string cause = app_error_text(IoError::from_errno(failed));
        // ENOENT here means xdg-open was not found, so the message names the missing command and
        // its package.
        if (failed == ENOENT)
            return fail(IoError{{}, fmt::format("{} is not installed (xdg-utils): {}", program, cause)});
        return fail(IoError{{}, fmt::format("cannot start {}: {}", program, cause)});
    }
    // Reap the opener when it ends so that no zombie stays behind; its status is not looked at.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return {};
}

// Menu actions have no caller to report to, so a failure is only logged.
void log_menu_error(const Result<void>& result) {
    if (!result)
        shell::log::error(log_target, "{}", app_error_text(result.error()));
}

} // namespace glintra
