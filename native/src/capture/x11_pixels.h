#pragma once
// Turning the server's ZPixmap image data into RGBA. Pure code: no X connection involved.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace glintra::x11 {

// How the server lays out one pixel of a ZPixmap image of the root window.
struct PixelFormat {
    unsigned bits_per_pixel = 32; // 16, 24 or 32
    unsigned scanline_pad = 32;   // rows are padded to a multiple of this many bits
    bool msb_first = false;       // the image byte order
    std::uint32_t red_mask = 0xff0000;
    std::uint32_t green_mask = 0x00ff00;
    std::uint32_t blue_mask = 0x0000ff;
};

// Empty when the format can be converted, else why not (for the facility's error text).
std::string unsupported_reason(const PixelFormat& format);

// Bytes from one row's start to the next for an image of this width.
std::size_t row_stride(const PixelFormat& format, std::uint32_t width);

// Converts width × height pixels of `source` (rows `stride` bytes apart) into tightly packed RGBA
// with alpha 255 at `rgba`, which must hold width × height × 4 bytes. Channels narrower than 8 bits
// are widened so that full intensity stays full; wider ones keep their top 8 bits. `format` must
// be supported and `source` must hold stride × height bytes.
void convert_to_rgba(std::span<const std::uint8_t> source, std::size_t stride, std::uint32_t width,
                     std::uint32_t height, const PixelFormat& format, std::uint8_t* rgba);

// Whether an image of this supported format has its RGBA conversion's size and layout (4 bytes a
// pixel, rows unpadded), so that it can be converted where it lies.
bool converts_in_place(const PixelFormat& format);
// Converts such an image where it lies: width × height pixels, tightly packed.
void convert_to_rgba_in_place(std::span<std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                              const PixelFormat& format);

} // namespace glintra::x11
