#pragma once
// The program's compiled-in icons.
#include <cstdint>
#include <span>

namespace glintra {

// The default window icon: 32 × 32 pixels, 8-bit RGBA, rows top to bottom (4096 bytes).
std::span<const std::uint8_t> window_icon_rgba();

// The tray icon as a PNG file: 64 × 64, 8-bit RGBA, a black glyph in a white halo on transparent.
std::span<const std::uint8_t> tray_icon_png();
// The same as a symbolic SVG icon, whose glyph panels draw in their own text colour.
std::span<const std::uint8_t> tray_symbolic_svg();

} // namespace glintra
