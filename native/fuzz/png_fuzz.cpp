// Any bytes as a PNG the page sends or a history file holds: refused with an image error, or
// decoded into RGBA whose size matches its header and stays within the decoder's memory limit.
#include "fuzz_support.h"
#include "output/codec.h"

using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto decoded = glintra::decode_png(std::span(data, size));
    if (!decoded) {
        require(decoded.error().kind() == glintra::AppError::Kind::Image);
        require(!glintra::app_error_text(decoded.error()).empty());
        return 0;
    }
    const std::uint64_t bytes = std::uint64_t{decoded->width} * decoded->height * 4;
    require(decoded->width > 0 && decoded->height > 0);
    require(decoded->pixels.size() == bytes);
    require(bytes <= glintra::decode_memory_limit);
    return 0;
}
