#pragma once
// Pin windows: a captured image kept on screen in a small window above the others.
#include "core/error.h"
#include "shell/app.h"
#include "shell/window.h"

#include <cstdint>
#include <string>

namespace glintra {

// The window: hidden until placed, borderless, above the others, at least 40 × 40 logical pixels.
shell::WindowAttributes pin_window_attributes(const std::string& label, double w, double h);

// A physical coordinate made whole: truncated toward zero, saturating at the 32-bit limits.
std::int32_t pin_coordinate(double v);

// Builds the pin window and places its top-left corner at (x, y) in physical pixels; the window is
// shown and focused once its page has loaded. w, h are the logical size. Any thread but the main one.
Result<void> create_pin_window(shell::App& app, const std::string& label, double x, double y, double w,
                               double h);

} // namespace glintra
