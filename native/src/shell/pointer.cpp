#include "shell/pointer.h"

#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>

namespace shell {

std::optional<std::pair<double, double>> pointer_position() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer)
        return std::nullopt;
    // A Wayland client learns where the pointer is only over its own windows, and then relative to
    // that window, which has no known place on the desktop.
    if (GDK_IS_WAYLAND_DISPLAY(display))
        return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // GDK speaks logical pixels; the desktop is scaled by the factor of the monitor under the pointer.
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    const double scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    return std::pair{x * scale, y * scale};
}

} // namespace shell
