// JPEG encoding and decoding with libjpeg-turbo's TurboJPEG interface.
#include "output/codec.h"
#include "output/codec_errors.h"

#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>

namespace glintra {

namespace {

struct TjDestroy {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDestroy>;

std::string tj_message(const TjHandle& handle) {
    return tjGetErrorStr2(handle.get());
}

// Adobe CMYK JPEGs store the inks inverted, so a channel times K is already the screen colour.
void cmyk_to_rgba(std::vector<std::uint8_t>& pixels) {
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        const unsigned k = pixels[i + 3];
        for (std::size_t c = 0; c < 3; ++c)
            pixels[i + c] = static_cast<std::uint8_t>((pixels[i + c] * k + 127) / 255);
        pixels[i + 3] = 255;
    }
}

} // namespace

Result<std::vector<std::uint8_t>> encode_jpeg(RgbaView image, int quality) {
    if (auto invalid = codec::check_rgba(image))
        return fail(ImageError{*invalid});
    if (image.width > INT_MAX / 4 || image.height > INT_MAX)
        return fail(ImageError{codec::too_large_for_format_text("JPEG", image.width, image.height, 65535)});
    quality = std::clamp(quality, 1, 100);

    TjHandle handle(tjInitCompress());
    if (!handle)
        return fail(ImageError{codec::jpeg_encode_text(tjGetErrorStr2(nullptr))});
    try {
        const int width = static_cast<int>(image.width), height = static_cast<int>(image.height);
        // TurboJPEG allocates its worst-case buffer itself: uninitialised, so only the pages the
        // file really fills are touched (a zeroed vector of that bound cost more than the encoding).
        unsigned char* destination = nullptr;
        unsigned long size = 0;
        // RGBX reads the alpha byte as padding: the colour goes through unchanged, never blended.
        // TurboJPEG's quality rule is the standard one (5000 / q below 50, 200 - 2q above, entries
        // clamped to 1..255 for baseline), and it writes a baseline JFIF file with one table for Y
        // and one shared by Cb and Cr.
        const int rc = tjCompress2(handle.get(), image.pixels.data(), width, 0, height, TJPF_RGBX,
                                   &destination, &size, TJSAMP_444, quality, 0);
        std::unique_ptr<unsigned char, decltype(&tjFree)> owned(destination, tjFree);
        if (rc != 0)
            return fail(ImageError{codec::jpeg_encode_text(tj_message(handle))});
        return std::vector<std::uint8_t>(destination, destination + size);
    } catch (const std::bad_alloc&) {
        return fail(ImageError{codec::jpeg_encode_text("out of memory")});
    }
}

Result<RgbaBuffer> decode_jpeg(std::span<const std::uint8_t> bytes) {
    TjHandle handle(tjInitDecompress());
    if (!handle)
        return fail(ImageError{codec::jpeg_decode_text(tjGetErrorStr2(nullptr))});
    if (bytes.size() > ULONG_MAX)
        return fail(ImageError{codec::jpeg_decode_text("file too large")});
    auto* data = const_cast<unsigned char*>(bytes.data());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), data, bytes.size(), &width, &height, &subsampling, &colorspace) !=
        0)
        return fail(ImageError{codec::jpeg_decode_text(tj_message(handle))});

    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    const std::uint64_t channels = colorspace == TJCS_GRAY ? 1 : cmyk ? 4 : 3;
    if (auto refused = codec::check_decode_limit(width, height, channels))
        return fail(ImageError{*refused});

    try {
        RgbaBuffer image;
        image.width = static_cast<std::uint32_t>(width);
        image.height = static_cast<std::uint32_t>(height);
        image.pixels.resize(std::size_t(image.width) * image.height * 4);
        // libjpeg cannot turn CMYK into RGB itself; those are read as CMYK and converted here.
        const int format = cmyk ? TJPF_CMYK : TJPF_RGBA;
        if (tjDecompress2(handle.get(), data, bytes.size(), image.pixels.data(), width, 0, height, format,
                          0) != 0 &&
            tjGetErrorCode(handle.get()) != TJERR_WARNING)
            return fail(ImageError{codec::jpeg_decode_text(tj_message(handle))});
        if (cmyk)
            cmyk_to_rgba(image.pixels);
        return image;
    } catch (const std::bad_alloc&) {
        return fail(ImageError{codec::jpeg_decode_text("out of memory")});
    }
}

} // namespace glintra
