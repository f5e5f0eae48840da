#include "shell/desktop_layer_internal.h"

#include <cmath>
#include <gtk-layer-shell/gtk-layer-shell.h>

namespace shell::detail {

namespace {

int to_int(double value) {
    return static_cast<int>(std::lround(value));
}

GdkMonitor* monitor_at(std::optional<Point> origin) {
    GdkDisplay* display = gdk_display_get_default();
    if (!origin || !display)
        return nullptr;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle g;
        gdk_monitor_get_geometry(monitor, &g);
        if (g.x == to_int(origin->x) && g.y == to_int(origin->y))
            return monitor;
    }
    return nullptr;
}

} // namespace

LayerPlacement place_on_layer(GtkWindow* window, GtkWidget* view, const DesktopLayer& layer) {
    LayerPlacement placed;
    GdkMonitor* monitor = monitor_at(layer.monitor_origin);
    if (!gtk_layer_is_supported()) {
        if (layer.cover_monitor && monitor) {
            GdkDisplay* display = gdk_monitor_get_display(monitor);
            for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
                if (gdk_display_get_monitor(display, i) == monitor)
                    gtk_window_fullscreen_on_monitor(window, gtk_window_get_screen(window), i);
            }
        }
        return placed;
    }
    gtk_layer_init_for_window(window);
    gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
    gtk_layer_set_namespace(window, gtk_window_get_title(window));
    if (monitor)
        gtk_layer_set_monitor(window, monitor);
    if (layer.cover_monitor) {
        for (auto edge : {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_RIGHT, GTK_LAYER_SHELL_EDGE_TOP,
                          GTK_LAYER_SHELL_EDGE_BOTTOM})
            gtk_layer_set_anchor(window, edge, TRUE);
        // Over panels too, not beside them.
        gtk_layer_set_exclusive_zone(window, -1);
        // The compositor gives the size: no fixed size of the window's own.
        placed.sized_by_compositor = true;
        gtk_window_set_geometry_hints(window, nullptr, nullptr, GdkWindowHints(0));
    } else {
        gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
        gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, to_int(layer.top_margin));
        // The surface takes the size the window asks for, and a web view asks for none of its
        // own: the view would get no room and the surface would never be drawn.
        gint width = 0, height = 0;
        gtk_window_get_default_size(window, &width, &height);
        gtk_widget_set_size_request(view, width, height);
    }
    // No keyboard until the window is focused or clicked: it asks then (ask_for_keyboard).
    placed.keyboard = layer.keyboard;
    gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    return placed;
}

void ask_for_keyboard(GtkWindow* window, bool alone) {
    gtk_layer_set_keyboard_mode(window, alone ? GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE
                                              : GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
}

} // namespace shell::detail
