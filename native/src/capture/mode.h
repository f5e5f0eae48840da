#pragma once
// The kind of a capture, shared by every source of capture requests.
#include <array>
#include <cstdint>
#include <string_view>

namespace glintra {

enum class CaptureMode : std::uint8_t { Area = 0, Fullscreen = 1, Window = 2 };

// The texts, indexed by the mode's value; also the command line's words and the page's wire form.
inline constexpr std::array<std::string_view, 3> capture_mode_names{"area", "fullscreen", "window"};

constexpr std::string_view capture_mode_text(CaptureMode mode) {
    return capture_mode_names[static_cast<std::size_t>(mode)];
}

} // namespace glintra
