#pragma once
// The pointer as the window system sees it. Main thread only.
#include <optional>
#include <utility>

namespace shell {

// The pointer in physical pixels of the desktop; none when it cannot be read.
std::optional<std::pair<double, double>> pointer_position();

} // namespace shell
