#pragma once
// Windows on the top layer of a Wayland desktop (see DesktopLayer). Private to the shell; main
// thread.
#include "shell/window.h"

#include <gtk/gtk.h>

namespace shell::detail {

// What placing a window on the layer settled for it.
struct LayerPlacement {
    bool sized_by_compositor = false; // it covers its monitor: no fixed size of the window's own
    bool keyboard = false;            // a layer surface that takes the keyboard (see ask_for_keyboard)
};

// Before the window is realized: a layer surface is chosen when the toolkit makes the surface.
// Where the compositor offers no layer-shell, a window that covers its monitor is made full screen
// on it instead. `view` is the web view that is to fill the window.
LayerPlacement place_on_layer(GtkWindow* window, GtkWidget* view, const DesktopLayer& layer);

// Asks the compositor for the keyboard alone for a layer surface, or for no keyboard at all.
void ask_for_keyboard(GtkWindow* window, bool alone);

} // namespace shell::detail
