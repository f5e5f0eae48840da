#include "overlay/pins.h"

#include "shell/main_thread.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace glintra {

namespace {

// A page that never finishes loading (its web process gone) still leaves the pin on screen.
constexpr std::chrono::milliseconds pin_show_at_most{3000};

} // namespace

shell::WindowAttributes pin_window_attributes(const std::string& label, double w, double h) {
    shell::WindowAttributes attributes;
    attributes.label = label;
    attributes.title = "Glintra Pin";
    attributes.decorations = false;
    attributes.resizable = false;
    attributes.always_on_top = true;
    attributes.skip_taskbar = true;
    attributes.visible = false;
    attributes.inner_size = shell::Size{std::max(w, 40.0), std::max(h, 40.0)};
    return attributes;
}

std::int32_t pin_coordinate(double v) {
    if (std::isnan(v))
        return 0;
    constexpr double low = std::numeric_limits<std::int32_t>::min();
    constexpr double high = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::trunc(std::clamp(v, low, high)));
}

Result<void> create_pin_window(shell::App&, const std::string& label, double x, double y, double w,
                               double h) {
    auto attributes = pin_window_attributes(label, w, h);
    return shell::run_on_main([&]() -> Result<void> {
        auto window = shell::create_window(attributes);
        if (!window)
            return fail(window.error());
        if (auto placed = window->set_position_physical(pin_coordinate(x), pin_coordinate(y)); !placed) {
            return fail(placed.error());
        }
        // Shown, and focused, once its page has loaded; see show_when_loaded for what an earlier
        // show costs.
        return from_shell(window->show_when_loaded(true, pin_show_at_most));
    });
}

} // namespace glintra
