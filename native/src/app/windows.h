#pragma once
// The tray's actions, the history and settings windows, and opening files and folders with the
// desktop's default application.
#include "core/error.h"
#include "shell/app.h"

#include <string>
#include <string_view>

namespace glintra {

// A click on a tray menu item, by id. Main thread.
void on_tray_menu_event(shell::App& app, std::string_view id);

// A window's page ended with its web process: an overlay ends its capture, a toast goes, and the
// other windows (pins, settings, history) load their page again, which draws them as they were
// from what the native side keeps. A page that ended before it had loaded is not loaded again
// (it would likely end again, in a loop): its window closes, and a pin says so. Main thread.
void on_page_ended(shell::App& app, const shell::PageEnded& ended);

// Brings the window with the label forward, or builds it centred on the primary monitor with the
// given logical inner size (never smaller than 480 × 360). Any thread.
Result<void> show_or_create_window(shell::App& app, const std::string& label, const std::string& title,
                                   double width, double height);

// Creates the save folder with its parents and opens it with the desktop's file manager.
Result<void> open_save_folder_dir(shell::App& app);

// Starts "xdg-open path" and returns without waiting for it. A failure to start names the command.
Result<void> open_with_system(const std::string& path);

// Logs a tray action's failure at ERROR.
void log_menu_error(const Result<void>& result);

} // namespace glintra
