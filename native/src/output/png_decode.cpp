// The PNG decoder, on libpng. libpng reports errors by longjmp, so every libpng call sits in a small
// function whose locals are plain data: a longjmp out of libpng lands there and skips no destructor.
// The C++ side owns the libpng structures and the pixel memory.
#include "output/codec.h"
#include "output/codec_errors.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

namespace glintra {

namespace {

constexpr std::uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Everything the libpng callbacks reach: plain data only.
struct ReadState {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
    char message[256];
};

void on_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t length) {
    auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
    if (length > state->size - state->position)
        png_error(png, "unexpected end of file");
    std::memcpy(out, state->data + state->position, length);
    state->position += length;
}

// Reads the chunks before the image data and asks libpng for 8-bit RGBA rows, whatever the file holds.
bool read_header(png_structp png, png_infop info, png_uint_32* width, png_uint_32* height,
                 png_size_t* row_bytes, int* passes) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    const int color = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (color == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (color == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (transparency)
        png_set_tRNS_to_alpha(png);
    if (depth == 16)
        png_set_scale_16(png);
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if ((color & PNG_COLOR_MASK_ALPHA) == 0 && !transparency)
        png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    *passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    *width = png_get_image_width(png, info);
    *height = png_get_image_height(png, info);
    *row_bytes = png_get_rowbytes(png, info);
    return true;
}

// Row by row into the image itself, each interlace pass over every row as libpng wants it. No table
// of row pointers: at the memory limit a one-pixel-wide image would need twice its pixels for one.
bool read_rows(png_structp png, int passes, std::uint8_t* pixels, png_uint_32 height, png_size_t row_bytes) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, pixels + std::size_t(y) * row_bytes, nullptr);
    png_read_end(png, nullptr);
    return true;
}

class ReadStruct {
  public:
    explicit ReadStruct(ReadState* state) {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, on_error, on_warning);
        if (png_)
            info_ = png_create_info_struct(png_);
    }
    ~ReadStruct() { png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr); }
    ReadStruct(const ReadStruct&) = delete;
    ReadStruct& operator=(const ReadStruct&) = delete;

    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

  private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

std::uint32_t read_u32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The limit is checked on the header as it stands in the file, before libpng sees anything: a
// file may announce a size whose rows alone would be too much to allocate. The pixel size counts
// each sample in its own depth (16-bit samples take two bytes, smaller depths one) and a palette
// entry as its three colour bytes.
std::optional<std::string> check_header_size(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8 + 8 + 13 || std::memcmp(bytes.data(), png_signature, 8) != 0)
        return std::nullopt;
    const std::uint8_t* chunk = bytes.data() + 8;
    if (read_u32(chunk) != 13 || std::memcmp(chunk + 4, "IHDR", 4) != 0)
        return std::nullopt;
    const std::uint32_t width = read_u32(chunk + 8);
    const std::uint32_t height = read_u32(chunk + 12);
    const std::uint8_t depth = chunk[16];
    const std::uint8_t color = chunk[17];
    std::uint64_t channels = 0;
    switch (color) {
    case 0:
        channels = 1;
        break;
    case 2:
        channels = 3;
        break;
    case 3:
        channels = 3;
        break;
    case 4:
        channels = 2;
        break;
    case 6:
        channels = 4;
        break;
    default:
        return std::nullopt; // libpng names the fault
    }
    return codec::check_decode_limit(width, height, channels * (depth == 16 ? 2 : 1));
}

} // namespace

Result<RgbaBuffer> decode_png(std::span<const std::uint8_t> bytes) {
    if (auto refused = check_header_size(bytes))
        return fail(ImageError{*refused});

    ReadState state{bytes.data(), bytes.size(), 0, {}};
    ReadStruct read(&state);
    if (!read.png() || !read.info())
        return fail(ImageError{codec::png_decode_text("out of memory")});
    png_set_read_fn(read.png(), &state, on_read);
    // Size is bounded by decode_memory_limit above, not by libpng's default row and column caps.
    png_set_user_limits(read.png(), PNG_UINT_31_MAX, PNG_UINT_31_MAX);

    png_uint_32 width = 0, height = 0;
    png_size_t row_bytes = 0;
    int passes = 1;
    if (!read_header(read.png(), read.info(), &width, &height, &row_bytes, &passes))
        return fail(ImageError{codec::png_decode_text(state.message)});
    if (row_bytes != std::size_t(width) * 4)
        return fail(ImageError{codec::png_decode_text("unexpected row layout after conversion to RGBA")});

    try {
        RgbaBuffer image;
        image.width = width;
        image.height = height;
        image.pixels.resize(std::size_t(width) * height * 4);
        if (!read_rows(read.png(), passes, image.pixels.data(), height, row_bytes))
            return fail(ImageError{codec::png_decode_text(state.message)});
        return image;
    } catch (const std::bad_alloc&) {
        return fail(ImageError{codec::png_decode_text("out of memory")});
    }
}

} // namespace glintra
