#pragma once
// What the rest of the shell needs from the window layer. Private to the shell; main thread.
#include "shell/window.h"

#include <optional>
#include <string>
#include <webkit2/webkit2.h>

namespace shell::detail {

// The view of the earliest window whose web process has not ended; none without one.
WebKitWebView* live_window_view();

// The label of the window that shows this view; none for a view that is not a window's.
std::optional<std::string> label_of_view(WebKitWebView* view);

// Destroys the web views kept from closed windows for later ones (WindowAttributes::reuse_view):
// they hold the web process and the web context they were made in.
void release_spare_views();

// Moves the window with the pointer, from the last button press its page received.
Result<void> start_dragging(const std::string& label);

} // namespace shell::detail
