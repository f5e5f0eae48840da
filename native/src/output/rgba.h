#pragma once
// An image as 8-bit RGBA pixels, rows top to bottom without padding.
#include <cstdint>
#include <vector>

namespace glintra {

struct RgbaBuffer {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels; // width * height * 4 bytes
};

} // namespace glintra
