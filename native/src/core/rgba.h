#pragma once
// An image in memory as 8-bit RGBA: the one pixel record shared by frames, pins, the clipboard and
// the file writers. Kept apart from the codec so capture and history code need not pull it in.
#include <cstdint>
#include <span>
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

// RGBA pixels laid out as in RgbaBuffer, wherever they are kept (a buffer, a frame's shared memory).
// Borrowed: whatever holds the pixels must outlive the view, so pass it down, don't keep it.
struct RgbaView {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> pixels;

    RgbaView() = default;
    RgbaView(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> p)
        : width(w), height(h), pixels(p) {}
    RgbaView(const RgbaBuffer& image) : width(image.width), height(image.height), pixels(image.pixels) {}
};

} // namespace glintra
