#pragma once
// The desktop's Screenshot portal (org.freedesktop.portal.Screenshot on the session bus): one
// picture of the whole desktop, for compositors that let no client copy the screen itself.
#include "core/error.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace glintra::portal {

// A picture as tightly packed RGBA, the top row first.
struct DesktopPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// Asks the portal for a picture of the whole desktop without asking the user (not interactive),
// waits at most `timeout` for its answer, reads the file it names and removes that file when it
// lies in a folder for temporary files. Any thread: it speaks on a main context of its own.
Result<DesktopPicture> take_desktop_picture(std::chrono::milliseconds timeout);

} // namespace glintra::portal
