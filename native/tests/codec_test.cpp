// PNG and JPEG encoding and decoding, format selection and write_image. The encoder's output is
// checked against libpng's and libjpeg-turbo's own readers; the decoder is fed files written here
// with libpng's writer.
#include "output/codec.h"
#include "shell/log.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using glintra::AppError;
using glintra::RgbaBuffer;
using Bytes = std::vector<std::uint8_t>;

// ---- images ---------------------------------------------------------------------------------

RgbaBuffer blank(std::uint32_t width, std::uint32_t height) {
    // The pixel count is widened to std::size_t before multiplying, so large sizes do not wrap in
    // 32 bits. Every byte, alpha included, starts at zero.
    return RgbaBuffer{width, height, Bytes(std::size_t(width) * height * 4)};
}

// Every byte is random, alpha included, so the image does not compress and is partly transparent.
// The same seed always gives the same pixels.
RgbaBuffer noise(std::uint32_t width, std::uint32_t height, unsigned seed) {
    auto image = blank(width, height);
    std::mt19937 random(seed);
    for (auto& byte : image.pixels)
        byte = static_cast<std::uint8_t>(random());
    return image;
}

// Every pixel gets one opaque colour, so each row's filtered bytes are near zero: the easiest case
// for the encoder.
RgbaBuffer flat(std::uint32_t width, std::uint32_t height) {
    auto image = blank(width, height);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = 40;
        image.pixels[i + 1] = 44;
        image.pixels[i + 2] = 52;
        image.pixels[i + 3] = 255;
    }
    return image;
}

// A screen-like mix: gradient background, flat panels, sharp glyph-like marks and a noisy patch.
RgbaBuffer mixed(std::uint32_t width, std::uint32_t height, unsigned seed) {
    auto image = blank(width, height);
    std::mt19937 random(seed);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &image.pixels[(std::size_t(y) * width + x) * 4];
            // Red grows with x and green with y. std::max keeps the divisor at least 1, so a
            // one-pixel-wide image divides by 1 and gets red 0 instead of dividing by zero.
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1u, width - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1u, height - 1));
            p[2] = 128;
            p[3] = 255;
            // Light panels cover 20 rows of every 40 and 120 columns of every 200. Later steps
            // overwrite earlier ones, so strokes and noise can land on panels.
            if (y % 40 < 20 && x % 200 < 120)
                p[0] = p[1] = p[2] = 236; // panels
            if (y % 16 < 10 && (x * 7 + y * 3) % 11 < 2)
                p[0] = p[1] = p[2] = 20; // glyph strokes
            // In the lower right quarter, one randomly chosen colour channel of each pixel gets a
            // random value. That takes two draws per pixel, so the pixels depend on the order they
            // are visited in.
            if (x > width / 2 && y > height / 2)
                p[random() % 3] = static_cast<std::uint8_t>(random());
            // Every 97th column, starting at x = 0, takes its row number as alpha, truncated to 8
            // bits: row 300 gives 44.
            if (x % 97 == 0)
                p[3] = static_cast<std::uint8_t>(y); // some alpha variation
        }
    }
    return image;
}

// ---- reading PNG files apart from the decoder under test -----------------------------------------

std::uint32_t be32(const std::uint8_t* p) {
    // Reads a big-endian 32-bit value, the byte order of PNG lengths, sizes and CRCs.
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

struct Chunk {
    std::string type;
    Bytes data;
};

// Splits a PNG file into chunks, checking every CRC on the way.
std::vector<Chunk> chunks_of(const Bytes& file) {
    // The fixed 8-byte PNG signature that every file must start with.
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<Chunk> chunks;
    EXPECT_GE(file.size(), 8u);
    EXPECT_EQ(0, std::memcmp(file.data(), signature, 8));
    std::size_t at = 8;
    // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so it takes 12
    // bytes beyond its length. A length that runs past the end fails the test and stops the walk.
    while (at + 12 <= file.size()) {
        const std::uint32_t length = be32(&file[at]);
        EXPECT_LE(at + 12 + length, file.size());
        if (at + 12 + length > file.size())
            break;
        Chunk chunk{std::string(reinterpret_cast<const char*>(&file[at + 4]), 4),
                    Bytes(file.begin() + at + 8, file.begin() + at + 8 + length)};
        // The CRC covers the type and the data but not the length field.
        const auto crc = crc32(0, &file[at + 4], 4 + length);
        EXPECT_EQ(crc, be32(&file[at + 8 + length])) << "CRC of chunk " << chunk.type;
        chunks.push_back(std::move(chunk));
        at += 12 + length;
    }
    // A file must end right after its last chunk. A tail shorter than 12 bytes also fails here.
    EXPECT_EQ(at, file.size()) << "bytes after the last chunk";
    return chunks;
}

// IDAT data are joined in file order, because one zlib stream may be split across several chunks.
Bytes zlib_stream_of(const Bytes& file) {
    Bytes stream;
    for (const auto& chunk : chunks_of(file))
        if (chunk.type == "IDAT")
            stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
    return stream;
}

// Inflates the zlib stream of the IDAT chunks; zlib itself checks the Adler-32 trailer.
Bytes inflate_idat(const Bytes& file) {
    const Bytes stream = zlib_stream_of(file);
    z_stream z{};
    EXPECT_EQ(Z_OK, inflateInit(&z));
    // The output starts at 64 KiB and doubles whenever it fills, so an image of any size inflates
    // in one pass.
    Bytes out(1 << 16);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    int rc = Z_OK;
    // inflate returns Z_OK while it makes progress. The loop ends on Z_STREAM_END, or on an error
    // code that the check after it reports.
    while (rc == Z_OK) {
        if (z.total_out == out.size())
            out.resize(out.size() * 2);
        z.next_out = out.data() + z.total_out;
        z.avail_out = static_cast<uInt>(out.size() - z.total_out);
        rc = inflate(&z, Z_NO_FLUSH);
    }
    EXPECT_EQ(Z_STREAM_END, rc) << (z.msg ? z.msg : "");
    // Input left over means there are bytes after the end of the zlib stream.
    EXPECT_EQ(0u, z.avail_in) << "bytes after the end of the zlib stream";
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// libpng's simplified reader as the reference decoder for our encoder.
RgbaBuffer libpng_decode(const Bytes& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size())) << image.message;
    // The format is set between the two read calls, so libpng converts whatever the file holds to
    // 8-bit RGBA.
    image.format = PNG_FORMAT_RGBA;
    RgbaBuffer out = blank(image.width, image.height);
    // With the RGBA format, PNG_IMAGE_SIZE is width × height × 4, the size that blank allocated.
    EXPECT_EQ(out.pixels.size(), PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks libpng for rows packed back to back.
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) << image.message;
    png_image_free(&image);
    return out;
}

// ---- writing PNG fixtures with libpng -------------------------------------------------------

struct Fixture {
    // PNG colour type and bit depth, passed straight to png_set_IHDR.
    int color_type;
    int bit_depth;
    std::uint32_t width, height;
    Bytes rows; // packed rows as the file holds them, before filtering
    std::vector<png_color> palette = {};
    Bytes palette_alpha = {};             // tRNS of a palette image
    std::optional<png_color_16> key = {}; // tRNS colour of a grey or RGB image
    bool interlaced = false;
};

struct WriteSink {
    Bytes* out;
    // fixture_error fills this with libpng's text: up to 199 characters and a terminator.
    char message[200];
};

// libpng's error handler. It keeps the message and longjmps back to the setjmp in
// write_fixture_png, because it must not return into libpng.
void fixture_error(png_structp png, png_const_charp message) {
    std::snprintf(static_cast<WriteSink*>(png_get_error_ptr(png))->message, 200, "%s", message);
    png_longjmp(png, 1);
}
// Appends each block that libpng produces to the output vector.
void fixture_write(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<WriteSink*>(png_get_io_ptr(png));
    sink->out->insert(sink->out->end(), data, data + length);
}
// Output goes straight into the vector, so flushing has nothing to do.
void fixture_flush(png_structp) {}

// Only plain locals here: libpng leaves by longjmp.
bool write_fixture_png(const Fixture* f, png_bytepp rows, WriteSink* sink) {
    // The sink is both the error pointer read by fixture_error and, once png_set_write_fn is
    // called, the I/O pointer read by fixture_write.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, fixture_error, nullptr);
    png_infop info = png_create_info_struct(png);
    // setjmp returns nonzero when fixture_error jumps back. The structs are then freed and false
    // is returned, with the text already in the sink.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, sink, fixture_write, fixture_flush);
    png_set_IHDR(png, info, f->width, f->height, f->bit_depth, f->color_type,
                 f->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Palette and palette transparency are set only when the fixture gives them.
    if (!f->palette.empty())
        png_set_PLTE(png, info, f->palette.data(), static_cast<int>(f->palette.size()));
    if (!f->palette_alpha.empty())
        png_set_tRNS(png, info, f->palette_alpha.data(), static_cast<int>(f->palette_alpha.size()), nullptr);
    // A grey or RGB key: pixels of exactly this colour are expected to decode as fully
    // transparent, as the grey8_keyed case shows.
    if (f->key)
        png_set_tRNS(png, info, nullptr, 0, const_cast<png_color_16p>(&*f->key));
    png_write_info(png, info);
    // png_write_image filters and compresses every row, and runs the Adam7 passes itself when the
    // image is interlaced.
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

Bytes write_fixture(const Fixture& f) {
    Bytes out;
    WriteSink sink{&out, {}};
    // All rows have the same length, so each is the total divided by the height. The 3 × 3
    // interlaced RGBA fixture holds 36 bytes, 12 a row.
    const std::size_t row_bytes = f.rows.size() / f.height;
    std::vector<png_bytep> rows(f.height);
    for (std::uint32_t y = 0; y < f.height; ++y)
        rows[y] = const_cast<png_bytep>(&f.rows[y * row_bytes]);
    // On failure the sink's message carries libpng's complaint.
    EXPECT_TRUE(write_fixture_png(&f, rows.data(), &sink)) << sink.message;
    return out;
}

// Builds a PNG of only the signature and an IHDR for the given size, depth and colour type, then
// appends after_header unchanged. This lets decoders be fed sizes that no real fixture could hold.
Bytes png_header_only(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t color,
                      const Bytes& after_header) {
    // The signature, then the IHDR length of 13 and its type.
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            file.push_back(std::uint8_t(v >> shift));
    // Compression, filter and interlace methods are all 0.
    file.insert(file.end(), {depth, color, 0, 0, 0});
    // The CRC covers the 4 type bytes and the 13 data bytes, 17 in all, starting at offset 12.
    const auto crc = crc32(0, &file[12], 17);
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back(std::uint8_t(crc >> shift));
    file.insert(file.end(), after_header.begin(), after_header.end());
    return file;
}

// An empty IEND chunk with its CRC, appended after a header to end a file.
const Bytes iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};

std::string text_of(const AppError& error) {
    return glintra::app_error_text(error);
}

// ---- PNG encoding ---------------------------------------------------------------------------

TEST(PngEncode, HeaderIsRgba8NotInterlacedWithFastZlibStream) {
    const auto file = glintra::encode_png(mixed(37, 11, 1));
    ASSERT_TRUE(file) << text_of(file.error());
    const auto chunks = chunks_of(*file);
    // At least IHDR, one IDAT and IEND.
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ("IHDR", chunks.front().type);
    EXPECT_EQ("IEND", chunks.back().type);
    EXPECT_TRUE(chunks.back().data.empty());
    const Bytes& ihdr = chunks.front().data;
    ASSERT_EQ(13u, ihdr.size());
    EXPECT_EQ(37u, be32(&ihdr[0]));
    EXPECT_EQ(11u, be32(&ihdr[4]));
    EXPECT_EQ(8, ihdr[8]);  // bit depth
    EXPECT_EQ(6, ihdr[9]);  // RGBA
    EXPECT_EQ(0, ihdr[10]); // deflate
    EXPECT_EQ(0, ihdr[11]); // adaptive filtering
    EXPECT_EQ(0, ihdr[12]); // not interlaced
    // Every chunk between the first and the last is IDAT, so no ancillary chunks are written.
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i)
        EXPECT_EQ("IDAT", chunks[i].type) << "chunk " << i;
    const Bytes stream = zlib_stream_of(*file);
    ASSERT_GE(stream.size(), 2u);
    // 0x78 means deflate with a 32 KiB window. In 0x01 the level bits are 0, the fastest setting,
    // and the rest is the header check.
    EXPECT_EQ(0x78, stream[0]);
    EXPECT_EQ(0x01, stream[1]);
}

// A named image. The name becomes the suffix of the parameterised test.
struct RoundTripCase {
    const char* name;
    RgbaBuffer image;
};

class PngRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// libpng must read back exactly the pixels given, and the zlib stream must be whole: one filter byte
// and one row per image row, with a valid Adler-32. The large cases are cut into several strips of
// unequal row counts.
TEST_P(PngRoundTrip, LibpngReadsTheSamePixels) {
    const RgbaBuffer& image = GetParam().image;
    const auto file = glintra::encode_png(image);
    ASSERT_TRUE(file) << text_of(file.error());
    const RgbaBuffer read = libpng_decode(*file);
    EXPECT_EQ(image.width, read.width);
    EXPECT_EQ(image.height, read.height);
    EXPECT_TRUE(image.pixels == read.pixels);
    // Each scanline is one filter byte plus 4 bytes a pixel: for 3 × 5 that is (12 + 1) × 5 = 65
    // bytes.
    EXPECT_EQ((std::size_t(image.width) * 4 + 1) * image.height, inflate_idat(*file).size());

    // The decoder under test must also return exactly the input.
    const auto ours = glintra::decode_png(*file);
    ASSERT_TRUE(ours) << text_of(ours.error());
    EXPECT_TRUE(*ours == image);
}

// Sizes run from one pixel and single rows or columns up to large odd sizes whose rows split into
// strips of unequal counts.
INSTANTIATE_TEST_SUITE_P(Sizes, PngRoundTrip,
                         ::testing::Values(RoundTripCase{"one_pixel", noise(1, 1, 7)},
                                           RoundTripCase{"three_by_five", noise(3, 5, 8)},
                                           RoundTripCase{"one_column", mixed(1, 3000, 9)},
                                           RoundTripCase{"one_row", mixed(5000, 1, 10)},
                                           RoundTripCase{"uneven_strips_noise", noise(997, 1301, 11)},
                                           RoundTripCase{"uneven_strips_flat", flat(1211, 977)},
                                           RoundTripCase{"uneven_strips_mixed", mixed(1923, 1087, 12)}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sums the absolute signed filtered bytes for Sub, Up, Average and Paeth, in that order, so index
// k is filter type k + 1. a, b and c are the same channel in the pixels to the left, above and
// upper left. Left of the first pixel they are 0.
std::array<std::uint64_t, 4> reference_costs(const std::uint8_t* row, const std::uint8_t* prev,
                                             std::size_t n) {
    // The difference is taken mod 256 and read as a signed byte. x − a = −3 becomes 253, read back
    // as −3, cost 3. A difference of 250 reads as −6, cost 6.
    auto magnitude = [](int v) { return std::uint64_t(std::abs(int(std::int8_t(std::uint8_t(v))))); };
    std::array<std::uint64_t, 4> costs{};
    for (std::size_t i = 0; i < n; ++i) {
        const int x = row[i], b = prev[i];
        const int a = i >= 4 ? row[i - 4] : 0, c = i >= 4 ? prev[i - 4] : 0;
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        // Ties go to a, then b, then c, as the PNG Paeth predictor breaks them.
        const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        costs[0] += magnitude(x - a);
        costs[1] += magnitude(x - b);
        // a + b is never negative, so integer division rounds down, as the Average filter does.
        costs[2] += magnitude(x - (a + b) / 2);
        costs[3] += magnitude(x - paeth);
    }
    return costs;
}

// Reads the filter type from the first byte of each scanline of width × 4 + 1 bytes.
std::vector<int> filter_bytes(const Bytes& file, const RgbaBuffer& image) {
    const Bytes data = inflate_idat(file);
    const std::size_t line = std::size_t(image.width) * 4 + 1;
    std::vector<int> filters;
    for (std::size_t at = 0; at + line <= data.size(); at += line)
        filters.push_back(data[at]);
    return filters;
}

// Rows built so that one filter leaves nothing but zeros (or, for Up, ties only with the later Paeth).
TEST(PngEncode, EachRowTakesTheFilterWithTheSmallestSignedSum) {
    // Each checked row is built so that one filter's output is all or nearly all zero. Rows 0, 2
    // and 5 stay noise and are not checked.
    constexpr std::uint32_t width = 64;
    auto image = noise(width, 7, 21);
    auto row = [&](std::uint32_t y) { return &image.pixels[std::size_t(y) * width * 4]; };
    // Row 1 is one flat colour above noise: Sub.
    for (std::size_t i = 0; i < width * 4; ++i)
        row(1)[i] = 1;
    // Row 3 repeats the noise of row 2: Up.
    std::memcpy(row(3), row(2), width * 4);
    // Row 4 is the mean of its left and upper neighbours: Average.
    for (std::size_t i = 0; i < width * 4; ++i)
        row(4)[i] = std::uint8_t(((i >= 4 ? row(4)[i - 4] : 0) + row(3)[i]) / 2);
    // Row 6 follows the Paeth predictor over the noise of row 5: Paeth. Its first pixel departs from
    // the one above, or every prediction would be the upper byte and Up would tie.
    for (std::size_t i = 0; i < 4; ++i)
        row(6)[i] = row(5)[i] ^ 0x40;
    // From the second pixel on, each byte equals its Paeth prediction, so that filter leaves zeros
    // there.
    for (std::size_t i = 4; i < width * 4; ++i) {
        const int a = i >= 4 ? row(6)[i - 4] : 0, b = row(5)[i], c = i >= 4 ? row(5)[i - 4] : 0;
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        row(6)[i] = std::uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
    }
    const auto file = glintra::encode_png(image);
    ASSERT_TRUE(file);
    const auto filters = filter_bytes(*file, image);
    // One filter byte for each of the 7 rows.
    ASSERT_EQ(7u, filters.size());
    EXPECT_EQ(1, filters[1]) << "Sub";
    EXPECT_EQ(2, filters[3]) << "Up";
    EXPECT_EQ(3, filters[4]) << "Average";
    EXPECT_EQ(4, filters[6]) << "Paeth";
}

TEST(PngEncode, ChosenFilterCostIsMinimalOnEveryRowAndNeverNone) {
    // A screen-like mix, pure noise and one flat colour.
    for (const auto& image : {mixed(333, 257, 3), noise(64, 64, 4), flat(50, 20)}) {
        const auto file = glintra::encode_png(image);
        ASSERT_TRUE(file);
        const auto filters = filter_bytes(*file, image);
        ASSERT_EQ(image.height, filters.size());
        // The row above the first one counts as zeros, as PNG filters treat it.
        const Bytes zeros(std::size_t(image.width) * 4, 0);
        for (std::uint32_t y = 0; y < image.height; ++y) {
            const std::uint8_t* row = &image.pixels[std::size_t(y) * image.width * 4];
            const std::uint8_t* prev = y == 0 ? zeros.data() : row - std::size_t(image.width) * 4;
            const auto costs = reference_costs(row, prev, std::size_t(image.width) * 4);
            // Filter type 0 must never appear: only types 1 to 4 pass.
            ASSERT_GE(filters[y], 1) << "row " << y;
            ASSERT_LE(filters[y], 4) << "row " << y;
            // Costs are compared rather than types, so any filter tied for the minimum passes.
            EXPECT_EQ(*std::min_element(costs.begin(), costs.end()), costs[filters[y] - 1]) << "row " << y;
        }
    }
}

// Both encoders refuse the same inputs with the same Image-kind texts. A 2 × 2 RGBA image needs 16
// bytes, one more than the buffer holds.
TEST(PngEncode, RefusesImagesWithoutPixelsOrWithAWrongBufferLength) {
    struct Case {
        RgbaBuffer image;
        const char* text;
    };
    const Case cases[] = {
        {RgbaBuffer{0, 5, {}}, "Invalid image size 0x5: width and height must be at least 1"},
        {RgbaBuffer{5, 0, {}}, "Invalid image size 5x0: width and height must be at least 1"},
        {RgbaBuffer{2, 2, Bytes(15)}, "Image buffer holds 15 bytes, but 2x2 RGBA needs 16"},
    };
    for (const auto& c : cases) {
        const auto png = glintra::encode_png(c.image);
        ASSERT_FALSE(png);
        EXPECT_EQ(AppError::Kind::Image, png.error().kind());
        EXPECT_EQ(c.text, text_of(png.error()));
        const auto jpeg = glintra::encode_jpeg(c.image, 90);
        ASSERT_FALSE(jpeg);
        EXPECT_EQ(AppError::Kind::Image, jpeg.error().kind());
        EXPECT_EQ(c.text, text_of(jpeg.error()));
    }
}

// ---- JPEG encoding --------------------------------------------------------------------------

// The example tables of the JPEG standard (ITU-T T.81, Annex K), row by row.
constexpr std::array<int, 64> luminance_base = {
    16, 11,  10,  16, 24, 40, 51, 61, 12,  12,  14,  19,  26, 58, 60, 55,  14,  13,  16,  24, 40, 57,
    69, 56,  14,  17, 22, 29, 51, 87, 80,  62,  18,  22,  37, 56, 68, 109, 103, 77,  24,  35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99};
constexpr std::array<int, 64> chrominance_base = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Position in the 8 × 8 block of each coefficient in the order a DQT segment lists them.
constexpr std::array<int, 64> zigzag = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                        12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                        35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                        58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// What parse_jpeg collects from the marker segments before the first scan.
struct JpegLayout {
    bool jfif = false;
    std::vector<int> frame_markers; // every SOFn seen
    int components = 0;
    std::vector<int> sampling;                 // H << 4 | V per component
    std::vector<int> table_of;                 // quantisation table per component
    std::map<int, std::array<int, 64>> tables; // by table id, in block order
    int width = 0, height = 0;
};

// Walks marker segments from just past the start-of-image marker. Each is 0xFF, a marker byte and
// a big-endian length that counts itself but not the two marker bytes, so the next segment starts
// 2 + length on.
JpegLayout parse_jpeg(const Bytes& file) {
    JpegLayout layout;
    EXPECT_GE(file.size(), 4u);
    EXPECT_EQ(0xff, file[0]);
    EXPECT_EQ(0xd8, file[1]);
    std::size_t at = 2;
    while (at + 4 <= file.size()) {
        EXPECT_EQ(0xff, file[at]);
        const int marker = file[at + 1];
        const std::size_t length = std::size_t(file[at + 2]) << 8 | file[at + 3];
        const std::uint8_t* body = &file[at + 4];
        if (marker == 0xda)
            break; // start of scan: the headers are over
        // APP0 with room for its 5-byte identifier. jfif is set from the last such segment.
        if (marker == 0xe0 && length >= 7)
            layout.jfif = std::memcmp(body, "JFIF\0", 5) == 0;
        // The SOF range 0xC0 to 0xCF, less 0xC4, 0xC8 and 0xCC, which are not frame headers.
        if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) {
            layout.frame_markers.push_back(marker);
            // After the precision byte come the height, the width, the component count, then three
            // bytes per component: id, sampling and table.
            layout.height = body[1] << 8 | body[2];
            layout.width = body[3] << 8 | body[4];
            layout.components = body[5];
            for (int c = 0; c < layout.components; ++c) {
                layout.sampling.push_back(body[6 + c * 3 + 1]);
                layout.table_of.push_back(body[6 + c * 3 + 2]);
            }
        }
        if (marker == 0xdb) {
            // A DQT segment may hold several 65-byte tables. Each is a byte with the precision in
            // its high nibble and the id in its low nibble, then 64 entries in zigzag order.
            // length − 2 is the size of the body.
            for (std::size_t p = 0; p + 65 <= length - 2; p += 65) {
                EXPECT_EQ(0, body[p] >> 4) << "8-bit table";
                std::array<int, 64> table{};
                for (int k = 0; k < 64; ++k)
                    table[zigzag[k]] = body[p + 1 + k];
                layout.tables[body[p] & 15] = table;
            }
        }
        at += 2 + length;
    }
    return layout;
}

std::array<int, 64> scaled(const std::array<int, 64>& base, int quality) {
    // Quality below 50 scales by 5000 / quality, otherwise by 200 − 2 × quality, in percent. At 75
    // the scale is 50, so a base of 16 gives (800 + 50) / 100 = 8. At 10 it is 500, so 16 gives
    // 80. At 100 it is 0, and every entry clamps to 1.
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    std::array<int, 64> table{};
    for (int i = 0; i < 64; ++i)
        table[i] = std::clamp((base[i] * scale + 50) / 100, 1, 255);
    return table;
}

TEST(JpegEncode, BaselineJfifWithFullChromaAndTheStandardTablesScaled) {
    struct Case {
        int quality;
        int effective;
    };
    // Quality 0 behaves as 1 and 255 as 100, so the encoder clamps its quality to 1 to 100.
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{10, 10}, Case{50, 50}, Case{75, 75}, Case{90, 90},
                         Case{100, 100}, Case{255, 100}}) {
        SCOPED_TRACE(c.quality);
        const auto file = glintra::encode_jpeg(mixed(40, 24, 5), c.quality);
        ASSERT_TRUE(file) << text_of(file.error());
        const auto layout = parse_jpeg(*file);
        EXPECT_TRUE(layout.jfif);
        // Exactly one frame header, and it is SOF0, a baseline frame.
        EXPECT_EQ(std::vector<int>{0xc0}, layout.frame_markers) << "one baseline frame";
        EXPECT_EQ(40, layout.width);
        EXPECT_EQ(24, layout.height);
        EXPECT_EQ(3, layout.components);
        // 0x11 is 1 × 1 sampling on every component, so chroma keeps full resolution.
        EXPECT_EQ((std::vector<int>{0x11, 0x11, 0x11}), layout.sampling);
        // Luma uses table 0; both chroma components use table 1.
        EXPECT_EQ((std::vector<int>{0, 1, 1}), layout.table_of);
        ASSERT_EQ(2u, layout.tables.size());
        EXPECT_EQ(scaled(luminance_base, c.effective), layout.tables.at(0));
        EXPECT_EQ(scaled(chrominance_base, c.effective), layout.tables.at(1));
    }
}

TEST(JpegEncode, AlphaIsDroppedNotBlended) {
    struct Case {
        std::array<std::uint8_t, 4> pixel;
    };
    // Transparent red, transparent blue and half-transparent green. If alpha were blended over
    // black or white, these would read back far darker or lighter.
    for (const Case c : {Case{{255, 0, 0, 0}}, Case{{0, 0, 255, 0}}, Case{{0, 200, 0, 128}}}) {
        RgbaBuffer image = blank(16, 16);
        for (std::size_t i = 0; i < image.pixels.size(); i += 4)
            std::memcpy(&image.pixels[i], c.pixel.data(), 4);
        const auto file = glintra::encode_jpeg(image, 90);
        ASSERT_TRUE(file);
        const auto read = glintra::decode_jpeg(*file);
        ASSERT_TRUE(read) << text_of(read.error());
        ASSERT_EQ(image.pixels.size(), read->pixels.size());
        for (std::size_t i = 0; i < read->pixels.size(); i += 4) {
            for (int k = 0; k < 3; ++k)
                ASSERT_NEAR(c.pixel[k], read->pixels[i + k], 6) << "pixel " << i / 4;
            ASSERT_EQ(255, read->pixels[i + 3]);
        }
    }
}

// ---- PNG decoding ---------------------------------------------------------------------------

struct DecodeCase {
    const char* name;
    Fixture fixture;
    Bytes rgba; // expected
};

class PngDecode : public ::testing::TestWithParam<DecodeCase> {};

// decode_png must turn each fixture, whatever its colour type and depth, into 8-bit RGBA of the
// same size.
TEST_P(PngDecode, ConvertsToRgba8) {
    const auto& c = GetParam();
    const auto decoded = glintra::decode_png(write_fixture(c.fixture));
    ASSERT_TRUE(decoded) << text_of(decoded.error());
    EXPECT_EQ(c.fixture.width, decoded->width);
    EXPECT_EQ(c.fixture.height, decoded->height);
    EXPECT_EQ(c.rgba, decoded->pixels);
}

// grey1 packs the bits 1, 0, 1 from high to low, read as white, black, white. grey4's nibbles 0,
// 15 and 8 scale by 17 to 0, 255 and 136. The key makes grey 7 transparent. 16-bit samples become
// 8 bits: 0x8000 gives 128 and 0x0101 gives 1. Palette entries past the tRNS list stay opaque, so
// index 2 is opaque blue. The interlaced fixture decodes to its rows as written.
INSTANTIATE_TEST_SUITE_P(
    ColourTypes, PngDecode,
    ::testing::Values(
        DecodeCase{"grey8",
                   {PNG_COLOR_TYPE_GRAY, 8, 3, 1, {0, 128, 255}},
                   {0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}},
        DecodeCase{"grey1",
                   {PNG_COLOR_TYPE_GRAY, 1, 3, 1, {0b1010'0000}},
                   {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
        DecodeCase{"grey4",
                   {PNG_COLOR_TYPE_GRAY, 4, 3, 1, {0x0f, 0x80}},
                   {0, 0, 0, 255, 255, 255, 255, 255, 136, 136, 136, 255}},
        DecodeCase{"grey8_keyed",
                   {PNG_COLOR_TYPE_GRAY, 8, 2, 1, {7, 8}, {}, {}, png_color_16{0, 0, 0, 0, 7}},
                   {7, 7, 7, 0, 8, 8, 8, 255}},
        DecodeCase{"grey16",
                   {PNG_COLOR_TYPE_GRAY, 16, 2, 1, {0x80, 0x00, 0x01, 0x01}},
                   {128, 128, 128, 255, 1, 1, 1, 255}},
        DecodeCase{"grey_alpha8",
                   {PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2, 1, {10, 20, 250, 0}},
                   {10, 10, 10, 20, 250, 250, 250, 0}},
        DecodeCase{"grey_alpha16",
                   {PNG_COLOR_TYPE_GRAY_ALPHA, 16, 1, 1, {0xff, 0xff, 0x00, 0x00}},
                   {255, 255, 255, 0}},
        DecodeCase{"rgb8", {PNG_COLOR_TYPE_RGB, 8, 2, 1, {1, 2, 3, 4, 5, 6}}, {1, 2, 3, 255, 4, 5, 6, 255}},
        DecodeCase{"rgb16",
                   {PNG_COLOR_TYPE_RGB, 16, 1, 1, {0xff, 0xff, 0x80, 0x00, 0x01, 0x01}},
                   {255, 128, 1, 255}},
        DecodeCase{"rgba16",
                   {PNG_COLOR_TYPE_RGB_ALPHA, 16, 1, 1, {0, 0, 0xff, 0xff, 0x12, 0x34, 0x7f, 0xff}},
                   {0, 255, 18, 127}},
        DecodeCase{
            "palette_with_alpha",
            {PNG_COLOR_TYPE_PALETTE, 8, 3, 1, {2, 0, 1}, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, {255, 0}},
            {0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0, 0}},
        DecodeCase{
            "palette2",
            {PNG_COLOR_TYPE_PALETTE, 2, 4, 1, {0b00'01'10'11}, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}}},
            {1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255, 4, 4, 4, 255}},
        DecodeCase{"rgba8_interlaced",
                   {PNG_COLOR_TYPE_RGB_ALPHA,
                    8,
                    3,
                    3,
                    {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                     19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36},
                    {},
                    {},
                    {},
                    true},
                   {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                    19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36}}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit counts width × height × channels × bytes per sample, with one byte for depths under 8.
// 16384 × 8193 × 4 = 536936448 exceeds 536870912, while 16384 × 8192 × 4 equals it and passes.
TEST(PngDecodeLimit, RefusesAnnouncedSizesOverTheLimitByTheirOwnPixelFormat) {
    struct Case {
        std::uint32_t width, height;
        std::uint8_t depth, color;
        bool refused;
    };
    // 46341² is just over 2³¹ and over the limit. (2³¹ − 1)² × 8 is beyond 64 bits, and it must
    // still be refused rather than wrap around.
    const Case cases[] = {
        {16384, 8193, 8, 6, true},                             // RGBA 8: 4 bytes a pixel, just over 512 MiB
        {16384, 8192, 8, 6, false},                            // exactly 512 MiB
        {8192, 8193, 16, 6, true},                             // RGBA 16: 8 bytes a pixel
        {8192, 8193, 8, 6, false},  {65536, 8193, 8, 0, true}, // grey 8: one byte a pixel
        {65536, 8193, 1, 0, true},                             // lower depths count a byte a sample
        {46341, 46341, 8, 0, true}, {0x7fffffff, 0x7fffffff, 16, 6, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " depth " << int(c.depth));
        // The header is followed straight by IEND: a size the limit lets through fails for the missing data.
        const auto decoded = glintra::decode_png(png_header_only(c.width, c.height, c.depth, c.color, iend));
        // Every case fails: the refused ones for their size, the rest for the missing image data.
        ASSERT_FALSE(decoded);
        EXPECT_EQ(AppError::Kind::Image, decoded.error().kind());
        const std::string text = text_of(decoded.error());
        // Only the refused cases carry the limit text.
        EXPECT_EQ(c.refused, text.find("more than the limit of 536870912 bytes") != std::string::npos)
            << text;
    }
    const auto refused = glintra::decode_png(png_header_only(16384, 8193, 8, 6, iend));
    EXPECT_EQ("Image of 16384x8193 needs 536936448 bytes to decode, more than the limit of 536870912 bytes",
              text_of(refused.error()));
}

// Decodes with `spare` bytes of address space beyond what the process holds and exits 0 when the
// decode failed with a text that holds `expected`; the text goes to the standard error for the report.
[[noreturn]] void decode_with_room(const Bytes& file, rlim_t spare, const char* expected) {
    // The first field of /proc/self/statm is the process's total size in pages, so room is the
    // current address space plus spare.
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t room = rlim_t(pages) * sysconf(_SC_PAGESIZE) + spare;
    const rlimit limit{room, room};
    // RLIMIT_AS caps the address space, so any allocation the decoder makes beyond spare fails.
    setrlimit(RLIMIT_AS, &limit);
    const auto decoded = glintra::decode_png(file);
    const std::string text = decoded ? "decoded" : text_of(decoded.error());
    std::fprintf(stderr, "%s\n", text.c_str());
    // _Exit ends the child without running destructors or atexit handlers. The exit code is 0 only
    // for a failure whose text holds expected.
    std::_Exit(!decoded && text.find(expected) != std::string::npos ? 0 : 1);
}

// An image data chunk holding `raw` deflated, then the end chunk.
Bytes data_then_end(const Bytes& raw) {
    // compress2 deflates raw at level 9, and length shrinks to the compressed size.
    uLongf length = compressBound(raw.size());
    Bytes deflated(length);
    compress2(deflated.data(), &length, raw.data(), raw.size(), 9);
    Bytes chunk;
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.push_back(std::uint8_t(length >> shift));
    chunk.insert(chunk.end(), {'I', 'D', 'A', 'T'});
    chunk.insert(chunk.end(), deflated.begin(), deflated.begin() + length);
    // The CRC covers the type and the deflated data, length + 4 bytes from offset 4.
    const auto crc = crc32(0, &chunk[4], length + 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.push_back(std::uint8_t(crc >> shift));
    chunk.insert(chunk.end(), iend.begin(), iend.end());
    return chunk;
}

// Run in children whose address space is short. The refusal must come before any attempt to
// allocate the announced image (an allocation would fail with another text), and an image the limit
// lets through must need little beyond its pixels: for a one-pixel-wide one a table of pointers to
// its rows would be twice the pixels (at the limit, 1 GiB). That one's data runs out after a few
// rows, which the decoder must say instead of running out of memory.
TEST(PngDecodeLimit, DecodingNeedsNoMemoryBeyondThePixelsTheLimitLetsThrough) {
    // The threadsafe style runs each death test in a freshly started process, so the address-space
    // limit applies only to that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 20000 × 20000 × 4 bytes is far over the limit. The 4096 filler bytes stand where the chunks
    // would be.
    const Bytes too_large = png_header_only(20000, 20000, 8, 6, Bytes(4096, 0x55));
    EXPECT_EXIT(decode_with_room(too_large, 64u << 20, "more than the limit"), ::testing::ExitedWithCode(0),
                "");
    // 64 MiB of pixels with 64 MiB to spare: a table of row pointers would need 128 MiB.
    const Bytes tall = png_header_only(1, 1u << 24, 8, 0, data_then_end(Bytes(1 << 16, 0)));
    EXPECT_EXIT(decode_with_room(tall, std::size_t{64} << 21, "Not enough image data"),
                ::testing::ExitedWithCode(0), "");
}

TEST(PngDecode, RefusesDamagedFilesWithTheDecoderText) {
    const Bytes good = *glintra::encode_png(mixed(120, 80, 6));
    Bytes bad_crc = good;
    // Flipping a byte in the middle breaks the CRC of the chunk that holds it.
    bad_crc[good.size() / 2] ^= 0x5a; // inside the image data
    struct Case {
        const char* name;
        Bytes file;
        const char* text; // empty: only the prefix is fixed
    };
    const Case cases[] = {
        {"empty", {}, "PNG decoding failed: unexpected end of file"},
        {"one_byte", {0x89}, "PNG decoding failed: unexpected end of file"},
        {"not_png", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0},
         "PNG decoding failed: Not a PNG file"},
        {"cut_in_image_data", Bytes(good.begin(), good.begin() + good.size() / 2),
         "PNG decoding failed: unexpected end of file"},
        {"no_image_data", png_header_only(4, 4, 8, 6, iend), ""},
        {"damaged_image_data", bad_crc, ""},
        {"bad_colour_type", png_header_only(4, 4, 8, 5, iend), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = glintra::decode_png(c.file);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(AppError::Kind::Image, decoded.error().kind());
        const std::string text = text_of(decoded.error());
        if (*c.text) {
            EXPECT_EQ(c.text, text);
        }
        // rfind at position 0 is a starts-with test.
        EXPECT_EQ(0u, text.rfind("PNG decoding failed: ", 0)) << text;
        EXPECT_GT(text.size(), std::strlen("PNG decoding failed: ")) << "the decoder names the fault";
    }
}

// ---- JPEG decoding and format sniffing -------------------------------------------------------

Bytes turbojpeg_file(const Bytes& samples, int width, int height, int pixel_format) {
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int sampling = pixel_format == TJPF_GRAY ? TJSAMP_GRAY : TJSAMP_444;
    EXPECT_EQ(
        0, tjCompress2(handle, samples.data(), width, 0, height, pixel_format, &out, &size, sampling, 100, 0))
        << tjGetErrorStr2(handle);
    Bytes file(out, out + size);
    tjFree(out);
    tjDestroy(handle);
    return file;
}

TEST(JpegDecode, GreyAndCmykBecomeOpaqueRgba) {
    struct Case {
        const char* name;
        Bytes samples; // one pixel in the format
        int format;
        std::array<int, 4> rgba;
    };
    // As these cases show, a CMYK sample of 255 stands for no ink: {255, 0, 0, 255} reads as red,
    // and black needs K at 0.
    const Case cases[] = {
        {"grey", {90}, TJPF_GRAY, {90, 90, 90, 255}},
        {"cmyk_white", {255, 255, 255, 255}, TJPF_CMYK, {255, 255, 255, 255}},
        {"cmyk_red", {255, 0, 0, 255}, TJPF_CMYK, {255, 0, 0, 255}},
        {"cmyk_black", {255, 255, 255, 0}, TJPF_CMYK, {0, 0, 0, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t bpp = c.samples.size();
        Bytes samples;
        // 64 copies of the one pixel fill an 8 × 8 image, a single block.
        for (int i = 0; i < 64; ++i)
            samples.insert(samples.end(), c.samples.begin(), c.samples.end());
        const auto decoded = glintra::decode_jpeg(turbojpeg_file(samples, 8, 8, c.format));
        ASSERT_TRUE(decoded) << text_of(decoded.error());
        ASSERT_EQ(8u * 8 * 4, decoded->pixels.size()) << bpp;
        // Only the first pixel is checked, within 3 levels.
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(c.rgba[k], decoded->pixels[k], 3) << "channel " << k;
    }
}

TEST(JpegDecode, RefusesGarbageAndOversizedHeaders) {
    // The start-of-image marker, then a marker that breaks off.
    const auto garbage = glintra::decode_jpeg(Bytes{0xff, 0xd8, 0xff, 0x00, 1, 2, 3});
    ASSERT_FALSE(garbage);
    EXPECT_EQ(AppError::Kind::Image, garbage.error().kind());
    EXPECT_EQ(0u, text_of(garbage.error()).rfind("JPEG decoding failed: ", 0)) << text_of(garbage.error());

    // A real header whose frame size is patched to 65000 × 65000 (three bytes a pixel: over the limit).
    Bytes file = turbojpeg_file(Bytes(8 * 8 * 3, 128), 8, 8, TJPF_RGB);
    // Walks marker segments from offset 2, stepping 2 + length, until the SOF0 header. Its height
    // sits at at + 5 and its width at at + 7, each big-endian.
    for (std::size_t at = 2; at + 9 < file.size(); at += 2 + (file[at + 2] << 8 | file[at + 3])) {
        if (file[at + 1] == 0xc0) {
            file[at + 5] = file[at + 7] = 65000 >> 8;
            file[at + 6] = file[at + 8] = 65000 & 0xff;
            break;
        }
    }
    const auto oversized = glintra::decode_jpeg(file);
    ASSERT_FALSE(oversized);
    // 65000 × 65000 × 3 = 12675000000 bytes: JPEG is counted at three bytes a pixel.
    EXPECT_EQ(
        "Image of 65000x65000 needs 12675000000 bytes to decode, more than the limit of 536870912 bytes",
        text_of(oversized.error()));
}

// decode_image chooses PNG or JPEG from the bytes themselves. Data starting with BM match neither.
TEST(DecodeImage, TellsPngFromJpegByContent) {
    const RgbaBuffer image = mixed(30, 20, 2);
    const auto png = glintra::decode_image(*glintra::encode_png(image));
    ASSERT_TRUE(png);
    // PNG round-trips exactly; the lossy JPEG is checked by size only.
    EXPECT_EQ(image, *png);
    const auto jpeg = glintra::decode_image(*glintra::encode_jpeg(image, 90));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(30u, jpeg->width);
    EXPECT_EQ(20u, jpeg->height);
    const auto unknown = glintra::decode_image(Bytes{'B', 'M', 0, 0});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(AppError::Kind::Image, unknown.error().kind());
    EXPECT_EQ("The image format could not be determined from its content", text_of(unknown.error()));
}

// ---- format rules ---------------------------------------------------------------------------

TEST(FormatRules, ExtensionOfTheLastNameComponent) {
    // Only the last path component counts, once a trailing slash is dropped. A name whose only dot
    // is its first character has no extension, and one ending in a dot has an empty extension. jpg
    // or jpeg in any case gives Jpeg; everything else gives Png, including no extension.
    struct Case {
        const char* path;
        std::optional<std::string> extension;
        glintra::ImageFormat format;
    };
    using enum glintra::ImageFormat;
    // A lone 0xff byte, which is never valid UTF-8, gives no extension.
    const Case cases[] = {
        {"a.jpg", "jpg", Jpeg},
        {"/shots/x.JPEG", "JPEG", Jpeg},
        {"x.Jpg", "Jpg", Jpeg},
        {"x.jPeG", "jPeG", Jpeg},
        {"x.png", "png", Png},
        {"x.gif", "gif", Png},
        {"shot", std::nullopt, Png},
        {".jpg", std::nullopt, Png},
        {"/home/u/.jpg", std::nullopt, Png},
        {"a.", "", Png},
        {"..", std::nullopt, Png},
        {".", std::nullopt, Png},
        {"a.b.jpg", "jpg", Jpeg},
        {".hidden.jpeg", "jpeg", Jpeg},
        {"dir.jpg/shot", std::nullopt, Png},
        {"dir/a.jpg/", "jpg", Jpeg},
        {"x.jpg.png", "png", Png},
        {"x.jpgx", "jpgx", Png},
        {"x.\xff", std::nullopt, Png},
        {"x.\xc3\xa9", "\xc3\xa9", Png},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.extension, glintra::path_extension(c.path)) << c.path;
        EXPECT_EQ(c.format, glintra::format_for_path(c.path)) << c.path;
    }
    // Jpeg's text is jpg, the name that appears in the log records.
    EXPECT_EQ("png", glintra::format_text(Png));
    EXPECT_EQ("jpg", glintra::format_text(Jpeg));
}

// ---- files ----------------------------------------------------------------------------------

class RecordingSink : public shell::log::Sink {
  public:
    // Keeps every record, serialising writes under the mutex.
    void write(shell::log::Level level, std::string_view target, std::string_view message) override {
        std::lock_guard lock(mutex_);
        records.push_back({level, std::string(target), std::string(message)});
    }
    struct Record {
        shell::log::Level level;
        std::string target, message;
    };
    std::vector<Record> records;

  private:
    std::mutex mutex_;
};

class CodecFiles : public ::testing::Test {
  protected:
    // Each test installs its own sink. TearDown removes it before the fixture and its sink are
    // destroyed, so no later log call reaches freed memory.
    void SetUp() override { shell::log::set_sink(&sink_); }
    void TearDown() override { shell::log::set_sink(nullptr); }
    static Bytes read(const std::filesystem::path& path) { return test_support::read_file_bytes(path); }
    test_support::TempFolder folder_{"codec_test"};
    // Declared after folder_, so it is initialised from a folder that already exists.
    const std::filesystem::path dir_ = folder_.path();
    RecordingSink sink_;
};

TEST_F(CodecFiles, WriteImageChoosesTheFormatByExtensionAndLogsTheEncodeTime) {
    struct Case {
        const char* name;
        const char* format;
    };
    // Only jpg or jpeg, in any case, after a real dot give JPEG. A name that is only a dot and an
    // extension, or that ends in a dot, gives PNG.
    const Case cases[] = {{"a.JPEG", "jpg"}, {"b.Jpg", "jpg"}, {"c.jpg", "jpg"}, {"d.png", "png"},
                          {"e.gif", "png"},  {"f", "png"},     {".jpg", "png"},  {"g.", "png"}};
    const RgbaBuffer image = mixed(64, 48, 13);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so each write must log exactly one record.
        sink_.records.clear();
        const auto path = dir_ / c.name;
        const auto written = glintra::write_image(image, path, 90);
        ASSERT_TRUE(written) << text_of(written.error());
        const Bytes file = read(path);
        ASSERT_GE(file.size(), 8u);
        // JPEG is lossy, so only its start-of-image marker is checked. PNG must decode to the
        // input.
        if (std::string(c.format) == "jpg") {
            EXPECT_EQ(0xff, file[0]);
            EXPECT_EQ(0xd8, file[1]);
        } else {
            const auto decoded = glintra::decode_png(file);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(image, *decoded);
        }
        ASSERT_EQ(1u, sink_.records.size());
        EXPECT_EQ(shell::log::Level::Info, sink_.records[0].level);
        EXPECT_EQ("glintra_lib::output", sink_.records[0].target);
        // The message holds a whole number of milliseconds and the format text, and nothing else.
        EXPECT_TRUE(std::regex_match(sink_.records[0].message,
                                     std::regex(std::string("encode_ms=[0-9]+ format=") + c.format)))
            << sink_.records[0].message;
    }
}

TEST_F(CodecFiles, WriteImageCreatesMissingFoldersAndReplacesFiles) {
    const auto path = dir_ / "one" / "two" / "shot.png";
    ASSERT_TRUE(glintra::write_image(noise(5, 5, 1), path, 90));
    // The first write created the missing parents. This one replaces the file, which then decodes
    // to the later image.
    ASSERT_TRUE(glintra::write_image(flat(3, 2), path, 90));
    const auto decoded = glintra::decode_png(read(path));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(flat(3, 2), *decoded);
}

// A write cut short (here by a file-size limit, as a full disk would) leaves the file that was there
// as it was, and nothing else in its folder.
TEST_F(CodecFiles, WriteImageThatFailsPartWayKeepsTheEarlierFile) {
    const auto path = dir_ / "shot.png";
    ASSERT_TRUE(glintra::write_image(flat(3, 2), path, 90));
    const Bytes earlier = read(path);

    rlimit saved{};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    // A 4096-byte file-size cap. 256 × 256 noise is about 256 KiB of pixels that do not compress,
    // far past the cap.
    const rlimit small{4096, saved.rlim_max};
    // Ignoring SIGXFSZ makes an oversized write fail with EFBIG, error 27, instead of killing the
    // process.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    const auto written = glintra::write_image(noise(256, 256, 3), path, 90);
    // The limit and the handler are restored before any assertion can leave the test.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous_handler);

    ASSERT_FALSE(written);
    EXPECT_EQ("File too large (os error 27)", text_of(written.error()));
    EXPECT_EQ(earlier, read(path));
    // Only shot.png remains, so no partial or temporary file is left beside it.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(std::vector<std::string>{"shot.png"}, names);
}

TEST_F(CodecFiles, WriteImageFailures) {
    // A plain file to use as a parent folder, and a folder with an image name.
    std::ofstream(dir_ / "plain") << "x";
    std::filesystem::create_directories(dir_ / "folder.png");
    struct Case {
        const char* name;
        RgbaBuffer image;
        std::filesystem::path path;
        AppError::Kind kind;
        std::string text;
    };
    const Case cases[] = {
        {"parent_is_a_file", flat(2, 2), dir_ / "plain" / "sub" / "x.png", AppError::Kind::Io,
         "Not a directory (os error 20)"},
        {"target_is_a_folder", flat(2, 2), dir_ / "folder.png", AppError::Kind::Io,
         "Is a directory (os error 21)"},
        {"empty_image_png", RgbaBuffer{0, 3, {}}, dir_ / "empty.png", AppError::Kind::Image,
         "Invalid image size 0x3: width and height must be at least 1"},
        {"empty_image_jpeg", RgbaBuffer{3, 0, {}}, dir_ / "empty.jpg", AppError::Kind::Image,
         "Invalid image size 3x0: width and height must be at least 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink_.records.clear();
        const auto written = glintra::write_image(c.image, c.path, 90);
        ASSERT_FALSE(written);
        EXPECT_EQ(c.kind, written.error().kind());
        EXPECT_EQ(c.text, text_of(written.error()));
        // Image failures come from encoding, before any file is created or any record is logged.
        if (c.kind == AppError::Kind::Image) {
            EXPECT_FALSE(std::filesystem::exists(c.path)) << "nothing is written when encoding fails";
            EXPECT_TRUE(sink_.records.empty());
        }
    }
}

// decode_image_file picks the decoder from the extension, in any case, not from the content.
TEST_F(CodecFiles, DecodeImageFileUsesTheExtension) {
    const RgbaBuffer image = mixed(20, 10, 4);
    const Bytes png = *glintra::encode_png(image);
    const Bytes jpeg = *glintra::encode_jpeg(image, 95);
    std::ofstream(dir_ / "a.PNG", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), png.size());
    std::ofstream(dir_ / "b.JpEg", std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    // PNG bytes under a JPEG name, a GIF name and no extension, for the failures checked below.
    std::ofstream(dir_ / "c.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), png.size());
    std::ofstream(dir_ / "d.gif", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), png.size());
    std::ofstream(dir_ / "noext", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), png.size());

    const auto a = glintra::decode_image_file(dir_ / "a.PNG");
    ASSERT_TRUE(a);
    EXPECT_EQ(image, *a);
    const auto b = glintra::decode_image_file(dir_ / "b.JpEg");
    ASSERT_TRUE(b);
    EXPECT_EQ(20u, b->width);

    struct Case {
        const char* name;
        std::string text; // empty: only the JPEG prefix is fixed
    };
    const Case cases[] = {
        {"missing.png", "No such file or directory (os error 2)"},
        {"c.jpg", ""}, // PNG bytes under a JPEG name are read as JPEG and refused
        {"d.gif", "The file extension \"gif\" does not name a supported image format"},
        {"noext", "The image format could not be determined: the file name has no extension"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = glintra::decode_image_file(dir_ / c.name);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(AppError::Kind::Image, decoded.error().kind());
        if (c.text.empty())
            EXPECT_EQ(0u, text_of(decoded.error()).rfind("JPEG decoding failed: ", 0));
        else
            EXPECT_EQ(c.text, text_of(decoded.error()));
    }
}

} // namespace
