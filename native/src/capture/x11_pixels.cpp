#include "capture/x11_pixels.h"

#include <bit>
#include <cstring>
#include <fmt/format.h>

namespace glintra::x11 {

namespace {

bool contiguous(std::uint32_t mask) {
    if (mask == 0)
        return false;
    const std::uint32_t shifted = mask >> std::countr_zero(mask);
    return (shifted & (shifted + 1)) == 0;
}

struct Channel {
    std::uint32_t mask;
    int shift;
    int bits;

    explicit Channel(std::uint32_t m) : mask(m), shift(std::countr_zero(m)), bits(std::popcount(m)) {}

    std::uint8_t widen(std::uint32_t pixel) const {
        const std::uint32_t value = (pixel & mask) >> shift;
        if (bits >= 8)
            return static_cast<std::uint8_t>(value >> (bits - 8));
        // Repeat the bit pattern downwards so that the top value maps to 255 and zero to zero.
        std::uint32_t out = 0;
        for (int pos = 8 - bits; pos > -bits; pos -= bits)
            out |= pos >= 0 ? value << pos : value >> -pos;
        return static_cast<std::uint8_t>(out);
    }
};

std::uint32_t read_pixel(const std::uint8_t* p, unsigned bytes, bool msb_first) {
    std::uint32_t value = 0;
    if (msb_first) {
        for (unsigned i = 0; i < bytes; ++i)
            value = (value << 8) | p[i];
    } else {
        for (unsigned i = bytes; i-- > 0;)
            value = (value << 8) | p[i];
    }
    return value;
}

bool standard_32bit(const PixelFormat& f) {
    return std::endian::native == std::endian::little && f.bits_per_pixel == 32 && f.red_mask == 0xff0000 &&
           f.green_mask == 0x00ff00 && f.blue_mask == 0x0000ff;
}

// One pixel of a usual 24-bit screen: read as little-endian, it is X R G B from the high byte down
// (LSB first) or B G R X (MSB first); RGBA in memory is A B G R from the high byte down.
inline std::uint32_t bgrx_to_rgba(std::uint32_t pixel, bool msb_first) {
    return (msb_first ? pixel >> 8 : __builtin_bswap32(pixel) >> 8) | 0xff000000u;
}

// The hot loop of every capture on a usual 24-bit screen: bytes B, G, R, X in memory become R, G,
// B, 255. Built for AVX2 too, where the byte swap vectorises much wider; the loader picks the clone.
__attribute__((target_clones("avx2", "default"))) void
convert_row_bgrx(const std::uint8_t* source, std::uint32_t width, bool msb_first, std::uint8_t* out) {
    for (std::uint32_t x = 0; x < width; ++x) {
        std::uint32_t p;
        std::memcpy(&p, source + std::size_t{x} * 4, 4);
        const std::uint32_t rgba = bgrx_to_rgba(p, msb_first);
        std::memcpy(out + std::size_t{x} * 4, &rgba, 4);
    }
}

// The same where the pixels lie; a loop of its own, since one that may read and write the same bytes
// is not vectorised.
__attribute__((target_clones("avx2", "default"))) void
convert_row_bgrx_in_place(std::uint8_t* row, std::uint32_t width, bool msb_first) {
    for (std::uint32_t x = 0; x < width; ++x) {
        std::uint32_t p;
        std::memcpy(&p, row + std::size_t{x} * 4, 4);
        const std::uint32_t rgba = bgrx_to_rgba(p, msb_first);
        std::memcpy(row + std::size_t{x} * 4, &rgba, 4);
    }
}

} // namespace

std::string unsupported_reason(const PixelFormat& f) {
    if (f.bits_per_pixel != 16 && f.bits_per_pixel != 24 && f.bits_per_pixel != 32)
        return fmt::format("{} bits per pixel", f.bits_per_pixel);
    if (f.scanline_pad != 8 && f.scanline_pad != 16 && f.scanline_pad != 32)
        return fmt::format("rows padded to {} bits", f.scanline_pad);
    const std::uint64_t limit = (std::uint64_t{1} << f.bits_per_pixel) - 1;
    for (const std::uint32_t mask : {f.red_mask, f.green_mask, f.blue_mask}) {
        if (!contiguous(mask) || mask > limit)
            return fmt::format("colour mask {:#x}", mask);
    }
    if ((f.red_mask & f.green_mask) || (f.red_mask & f.blue_mask) || (f.green_mask & f.blue_mask))
        return "overlapping colour masks";
    return {};
}

std::size_t row_stride(const PixelFormat& f, std::uint32_t width) {
    const std::size_t bits = std::size_t{width} * f.bits_per_pixel;
    const std::size_t pad = f.scanline_pad;
    return (bits + pad - 1) / pad * pad / 8;
}

void convert_to_rgba(std::span<const std::uint8_t> source, std::size_t stride, std::uint32_t width,
                     std::uint32_t height, const PixelFormat& f, std::uint8_t* rgba) {
    const std::size_t out_stride = std::size_t{width} * 4;
    if (standard_32bit(f)) {
        for (std::uint32_t y = 0; y < height; ++y)
            convert_row_bgrx(source.data() + y * stride, width, f.msb_first, rgba + y * out_stride);
        return;
    }
    const Channel red(f.red_mask), green(f.green_mask), blue(f.blue_mask);
    const unsigned bytes = f.bits_per_pixel / 8;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = source.data() + y * stride;
        std::uint8_t* out = rgba + y * out_stride;
        for (std::uint32_t x = 0; x < width; ++x, row += bytes, out += 4) {
            const std::uint32_t pixel = read_pixel(row, bytes, f.msb_first);
            out[0] = red.widen(pixel);
            out[1] = green.widen(pixel);
            out[2] = blue.widen(pixel);
            out[3] = 255;
        }
    }
}

bool converts_in_place(const PixelFormat& f) {
    return f.bits_per_pixel == 32;
}

void convert_to_rgba_in_place(std::span<std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                              const PixelFormat& f) {
    if (standard_32bit(f)) {
        convert_row_bgrx_in_place(image.data(), width * height, f.msb_first);
        return;
    }
    // Each pixel is read whole before its four bytes are written.
    convert_to_rgba(image, std::size_t{width} * 4, width, height, f, image.data());
}

} // namespace glintra::x11
