#pragma once
// The codec's own texts and the checks shared by its encoders and decoders. Private to the output module.
#include "output/codec.h"

#include <fmt/format.h>

#include <optional>
#include <string>

namespace glintra::codec {

// Why an image cannot be encoded at all, or nothing when its shape is sound.
inline std::optional<std::string> check_rgba(RgbaView image) {
    if (image.width == 0 || image.height == 0)
        return fmt::format("Invalid image size {}x{}: width and height must be at least 1", image.width,
                           image.height);
    const auto needed = static_cast<unsigned __int128>(image.width) * image.height * 4;
    if (needed != image.pixels.size())
        return fmt::format("Image buffer holds {} bytes, but {}x{} RGBA needs {}", image.pixels.size(),
                           image.width, image.height, static_cast<std::uint64_t>(needed));
    return std::nullopt;
}

inline std::string too_large_for_format_text(std::string_view format, std::uint64_t width,
                                             std::uint64_t height, std::uint64_t max_side) {
    return fmt::format("Image size {}x{} exceeds the {} limit of {} pixels per side", width, height, format,
                       max_side);
}

// Bytes the pixels of a width × height image need at bytes_per_pixel, saturating instead of wrapping.
inline std::uint64_t pixel_bytes(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
    const auto bytes = static_cast<unsigned __int128>(width) * height * bytes_per_pixel;
    return bytes > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(bytes);
}

// Nothing when the decoded pixels fit in decode_memory_limit, else the refusal's text.
inline std::optional<std::string> check_decode_limit(std::uint64_t width, std::uint64_t height,
                                                     std::uint64_t bytes_per_pixel) {
    const auto bytes = pixel_bytes(width, height, bytes_per_pixel);
    if (bytes <= decode_memory_limit)
        return std::nullopt;
    return fmt::format("Image of {}x{} needs {} bytes to decode, more than the limit of {} bytes", width,
                       height, bytes, decode_memory_limit);
}

inline std::string png_encode_text(std::string_view why) {
    return fmt::format("PNG encoding failed: {}", why);
}
inline std::string png_decode_text(std::string_view why) {
    return fmt::format("PNG decoding failed: {}", why);
}
inline std::string jpeg_encode_text(std::string_view why) {
    return fmt::format("JPEG encoding failed: {}", why);
}
inline std::string jpeg_decode_text(std::string_view why) {
    return fmt::format("JPEG decoding failed: {}", why);
}

} // namespace glintra::codec
