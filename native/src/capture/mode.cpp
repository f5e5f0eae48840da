/*
 * Reads the capture mode from the first "--capture" among the program's arguments.
 */
#include "capture/mode.h"

#include <algorithm>

namespace glintra {

std::optional<CaptureMode> capture_mode_from_args(const std::vector<std::string>& args) {
    auto flag = std::find(args.begin(), args.end(), "--capture");
    if (flag == args.end())
        return std::nullopt;
    auto word = std::next(flag);
    // A "--capture" that is the last argument, or is followed by any other word, gives Area.
    if (word != args.end() && *word == "fullscreen")
        return CaptureMode::Fullscreen;
    if (word != args.end() && *word == "window")
        return CaptureMode::Window;
    return CaptureMode::Area;
}

} // namespace glintra
