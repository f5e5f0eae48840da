#pragma once
// The arguments of a finishing request: the "x-args" header the overlay page sends with the
// image. Pure; any thread.
#include "core/error.h"

#include <string>
#include <string_view>

namespace glintra {

inline constexpr std::string_view missing_capture_arguments = "Missing capture arguments";

// A rectangle in the overlay page's CSS pixels.
struct CssRect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
};

struct FinishArgs {
    CssRect rect;
    std::string action;
};

// The "x-args" header: visible ASCII (and tab) only, one JSON value of either form
// ({"rect": …, "action": …} or [rect, action]; rect as {"x","y","w","h"} or [x, y, w, h]), each key
// exactly once. Every refusal is "Missing capture arguments".
Result<FinishArgs> parse_finish_args(std::string_view header);

} // namespace glintra
