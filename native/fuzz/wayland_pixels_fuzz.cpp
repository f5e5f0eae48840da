// Any bytes as a buffer the Wayland compositor offers for a frame (format, width, height, stride),
// then the frame's rows: an offer the facility takes is one it can read, and its pixels are turned
// into opaque RGBA without reading beyond the stride × height bytes the buffer holds.
#include "capture/wayland_decode.h"
#include "fuzz_support.h"

#include <cstring>
#include <vector>

using fuzz::require;

namespace {

std::uint32_t take_u32(const std::uint8_t*& data, std::size_t& size) {
    std::uint32_t value = 0;
    const std::size_t n = std::min<std::size_t>(size, 4);
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const bool y_invert = data[0] & 1;
    ++data, --size;
    glintra::wayland::BufferOffer offer;
    offer.format = take_u32(data, size);
    offer.width = take_u32(data, size);
    offer.height = take_u32(data, size);
    offer.stride = take_u32(data, size);
    const auto readable = glintra::wayland::readable_offer({offer});
    if (!readable)
        return 0;
    require(readable->width > 0 && readable->height > 0);
    // The buffer the program makes holds stride × height bytes; only such a frame is decoded.
    const std::uint64_t frame = std::uint64_t{readable->stride} * readable->height;
    if (frame > size)
        return 0;
    std::vector<std::uint8_t> source(data, data + frame); // exactly the buffer: beyond it is caught
    std::vector<std::uint8_t> rgba(std::size_t{readable->width} * readable->height * 4);
    glintra::wayland::frame_to_rgba(source, *readable, y_invert, rgba.data());
    for (std::size_t i = 3; i < rgba.size(); i += 4)
        require(rgba[i] == 255);
    return 0;
}
