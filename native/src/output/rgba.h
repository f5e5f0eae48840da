#pragma once
// An image in memory as 8-bit RGBA: the one pixel record shared by frames, pins, the clipboard and
// the file writers. Kept apart from the codec so capture and history code need not pull it in.
#include <cstdint>
#include <vector>

namespace glintra {

struct RgbaBuffer {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Red, green, blue, alpha for each pixel; rows top to bottom, left to right, no padding.
    // Holds exactly width × height × 4 bytes.
    std::vector<std::uint8_t> pixels;

    friend bool operator==(const RgbaBuffer&, const RgbaBuffer&) = default;
};

} // namespace glintra
