#pragma once
// The kind of a capture, shared by every source of capture requests.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glintra {

enum class CaptureMode : std::uint8_t { Area = 0, Fullscreen = 1, Window = 2 };

// The texts, indexed by the mode's value; also the command line's words and the page's wire form.
inline constexpr std::array<std::string_view, 3> capture_mode_names{"area", "fullscreen", "window"};

constexpr std::string_view capture_mode_text(CaptureMode mode) {
    return capture_mode_names[static_cast<std::size_t>(mode)];
}

// The mode "--capture" names in a program's arguments (the word after it: "fullscreen", "window",
// anything else the area), or none when they hold no "--capture".
std::optional<CaptureMode> capture_mode_from_args(const std::vector<std::string>& args);

} // namespace glintra
