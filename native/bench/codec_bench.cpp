// Times the image encoders on a synthetic screenshot and prints one "name=value unit" line per figure.
// Baselines run in the same process: libpng on one thread with our settings (level 1, adaptive among
// Sub, Up, Average and Paeth) and libpng at its defaults.
#include "output/codec.h"

#include <png.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using glintra::RgbaBuffer;
using Bytes = std::vector<std::uint8_t>;

// ---- a screenshot-like test image ------------------------------------------------------------

struct Painter {
    // The painter borrows this image and writes every fill and put into it, so the image must
    // outlive the painter.
    RgbaBuffer& image;

    // The loop limits cut rectangles that run past the right or bottom edge at the image bounds.
    void fill(std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, std::uint32_t rgb) {
        for (std::uint32_t y = y0; y < std::min(y0 + h, image.height); ++y)
            for (std::uint32_t x = x0; x < std::min(x0 + w, image.width); ++x)
                put(x, y, rgb);
    }
    // Takes 0xRRGGBB and stores it as R, G, B bytes with alpha 255; callers keep x and y inside
    // the image.
    void put(std::uint32_t x, std::uint32_t y, std::uint32_t rgb) {
        std::uint8_t* p = &image.pixels[(std::size_t(y) * image.width + x) * 4];
        p[0] = std::uint8_t(rgb >> 16);
        p[1] = std::uint8_t(rgb >> 8);
        p[2] = std::uint8_t(rgb);
        p[3] = 255;
    }
};

// Desktop gradient, a window with a title bar and side panel, lines of glyph-like marks in dark on
// light (anti-aliased edges included), buttons, and a photo-like noisy picture.
RgbaBuffer screenshot(std::uint32_t width, std::uint32_t height) {
    RgbaBuffer image{width, height, Bytes(std::size_t(width) * height * 4)};
    Painter paint{image};
    // The seed is fixed and the mt19937 sequence is fixed by the standard, so the glyph shapes and
    // photo noise, and with them the encoded sizes, match from run to run.
    std::mt19937 random(42);
    // At 1920×1080, red runs from 20 at x=0 to 79 at x=1919, green from 40 to 119 down the image,
    // and blue from 90 to 169 along the diagonal.
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            paint.put(x, y,
                      (20 + x * 60 / width) << 16 | (40 + y * 80 / height) << 8 |
                          (90 + (x + y) * 80 / (width + height)));

    // Layout sizes are 1080p pixels times scale: 1 at 1920 wide or narrower, 2 at 3840.
    const std::uint32_t scale = std::max(1u, width / 1920);
    // At 1920×1080 the window sits at (120, 90) and is 1680×900.
    const std::uint32_t wx = width / 16, wy = height / 12, ww = width * 7 / 8, wh = height * 5 / 6;
    paint.fill(wx, wy, ww, 32 * scale, 0x2b2d31);                            // title bar
    paint.fill(wx, wy + 32 * scale, 240 * scale, wh - 32 * scale, 0xf0f1f3); // side panel
    paint.fill(wx + 240 * scale, wy + 32 * scale, ww - 240 * scale, wh - 32 * scale, 0xffffff);

    // Text: rows of "words" made of glyph cells with strokes and grey edge pixels.
    const std::uint32_t cell = 8 * scale, line = 20 * scale;
    // Text rows are 20·scale apart and stay in the upper two thirds of the window; each row stops
    // 400·scale short of the window's right edge, which leaves the photo's area free.
    for (std::uint32_t ty = wy + 50 * scale; ty + line < wy + wh * 2 / 3; ty += line) {
        std::uint32_t tx = wx + 260 * scale;
        while (tx + cell < wx + ww - 400 * scale) {
            // Each word has 2 to 10 glyphs.
            const std::uint32_t word = 2 + random() % 9;
            for (std::uint32_t g = 0; g < word; ++g, tx += cell) {
                const std::uint32_t shape = random();
                // Each glyph is 12·scale tall and cell − scale wide, which leaves a gap one scale
                // unit wide between neighbours.
                for (std::uint32_t gy = 0; gy < 12 * scale; ++gy)
                    for (std::uint32_t gx = 0; gx < cell - scale; ++gx) {
                        // The low 16 bits of shape form a 4×4 stroke pattern, each bit blown up to
                        // scale×scale pixels.
                        const bool stroke = (shape >> ((gy / scale) % 4 * 4 + (gx / scale) % 4)) & 1;
                        // An edge pixel takes its bit from the next pattern row, which leaves grey
                        // fringes beside the dark strokes, like anti-aliasing.
                        const bool edge = (shape >> ((gy / scale + 1) % 4 * 4 + (gx / scale) % 4)) & 1;
                        if (stroke)
                            paint.put(tx + gx, ty + gy, 0x1e1f22);
                        else if (edge)
                            paint.put(tx + gx, ty + gy, 0x9a9ca0);
                    }
            }
            tx += cell;
        }
    }
    // Side panel entries and buttons.
    for (std::uint32_t i = 0; i < 20; ++i)
        paint.fill(wx + 16 * scale, wy + (60 + i * 36) * scale, 200 * scale, 24 * scale,
                   i == 3 ? 0x3574f0 : 0xe1e3e6);
    // Four buttons 110·scale wide step leftward by 130·scale from near the window's right edge, in
    // its bottom strip.
    for (std::uint32_t i = 0; i < 4; ++i)
        paint.fill(wx + ww - (120 + i * 130) * scale, wy + wh - 60 * scale, 110 * scale, 36 * scale,
                   0x3574f0);

    // A photo: smooth colour field with sensor noise.
    const std::uint32_t px = wx + ww - 380 * scale, py = wy + 60 * scale, pw = 360 * scale, ph = 420 * scale;
    // The noise n runs from -12 to 11 and is added to all three channels before each channel is
    // clamped to a byte.
    for (std::uint32_t y = py; y < std::min(py + ph, height); ++y)
        for (std::uint32_t x = px; x < std::min(px + pw, width); ++x) {
            const int n = int(random() % 24) - 12;
            const int r = std::clamp(int(120 + (x - px) * 100 / pw) + n, 0, 255);
            const int g = std::clamp(int(90 + (y - py) * 120 / ph) + n, 0, 255);
            const int b = std::clamp(int(60 + ((x - px) ^ (y - py)) % 64) + n, 0, 255);
            paint.put(x, y, std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | std::uint32_t(b));
        }
    return image;
}

// ---- libpng baselines -----------------------------------------------------------------------

struct Output {
    // Passed to libpng as its io pointer; on_write appends to the vector it points to.
    Bytes* bytes;
};

// Appends each chunk to memory in the order libpng writes it.
void on_write(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Output*>(png_get_io_ptr(png));
    out->bytes->insert(out->bytes->end(), data, data + length);
}
void on_flush(png_structp) {}

// level < 0 and filters < 0 keep libpng's defaults. Only plain locals: libpng leaves by longjmp.
bool libpng_encode(const RgbaBuffer* image, png_bytepp rows, int level, int filters, Output* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // setjmp returns nonzero only when libpng jumps back here after an error; the structures are
    // then freed and the caller gets false.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, on_write, on_flush);
    if (level >= 0)
        png_set_compression_level(png, level);
    // Given a mask such as Sub|Up|Avg|Paeth, libpng picks one of those filters for each row.
    if (filters >= 0)
        png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    // Eight bits per channel with alpha matches the buffer's 4-byte RGBA pixels, so the rows need
    // no conversion.
    png_set_IHDR(png, info, image->width, image->height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

Bytes libpng(const RgbaBuffer& image, int level, int filters) {
    // The row pointers aim into the image's own pixels, width·4 bytes apart; the const_cast only
    // fits libpng's non-const row type.
    std::vector<png_bytep> rows(image.height);
    for (std::uint32_t y = 0; y < image.height; ++y)
        rows[y] = const_cast<png_bytep>(&image.pixels[std::size_t(y) * image.width * 4]);
    Bytes bytes;
    Output out{&bytes};
    // A libpng failure ends the benchmark with status 1.
    if (!libpng_encode(&image, rows.data(), level, filters, &out)) {
        std::fprintf(stderr, "libpng failed\n");
        std::exit(1);
    }
    return bytes;
}

// Reads a PNG with libpng's own reader, independently of the decoder under test.
Bytes libpng_pixels(const Bytes& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Bytes pixels;
    if (png_image_begin_read_from_memory(&image, file.data(), file.size())) {
        // RGBA output has the buffer's layout, so main can compare the decoded bytes directly with
        // the source pixels.
        image.format = PNG_FORMAT_RGBA;
        pixels.resize(PNG_IMAGE_SIZE(image));
        // A row stride of 0 asks for packed rows; a failed read leaves the result empty, which
        // can't equal a non-empty image.
        if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
            pixels.clear();
    }
    png_image_free(&image);
    return pixels;
}

// ---- timing ---------------------------------------------------------------------------------

struct Timing {
    double median_ms;
    double median_cpu_ms; // processor time of every thread, so contention on a busy machine shows
    // The encoded size, taken from the last timed run.
    std::size_t bytes;
};

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    // 1 s and 500000000 ns give 1500 ms.
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

Timing measure(int runs, const std::function<Bytes()>& encode) {
    std::vector<double> times, cpu;
    std::size_t size = 0;
    encode(); // warm-up: page faults, thread start, code in cache
    for (int i = 0; i < runs; ++i) {
        const double cpu_start = cpu_ms();
        const auto start = std::chrono::steady_clock::now();
        const Bytes out = encode();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // The CPU time can exceed the wall time when an encoder uses several threads: 4 threads
        // busy for 10 ms count about 40 ms.
        cpu.push_back(cpu_ms() - cpu_start);
        size = out.size();
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    // For the odd run counts main uses, index size/2 is the exact middle: with 9 runs it is index
    // 4.
    return {times[times.size() / 2], cpu[cpu.size() / 2], size};
}

// Unwraps an encoder result; on failure it prints the error and exits with status 1.
Bytes must(glintra::Result<Bytes> result) {
    if (!result) {
        std::fprintf(stderr, "encoding failed: %s\n", glintra::app_error_text(result.error()).c_str());
        std::exit(1);
    }
    return std::move(*result);
}

void report(const std::string& name, const Timing& t) {
    std::printf("%s_ms=%.1f ms\n", name.c_str(), t.median_ms);
    std::printf("%s_cpu_ms=%.1f ms\n", name.c_str(), t.median_cpu_ms);
    std::printf("%s_bytes=%zu bytes\n", name.c_str(), t.bytes);
}

} // namespace

int main(int argc, char** argv) {
    // Fewer runs with --quick, for a smoke test.
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    // The filter mask for the level-1 baseline; None is not in the set.
    const int adaptive = PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_AVG | PNG_FILTER_PAETH;
    struct Size {
        std::uint32_t width, height;
        int runs;
    };
    // Each size gets its own image and run count: 9 and 7 runs, or 3 each with --quick.
    for (const Size size : {Size{1920, 1080, quick ? 3 : 9}, Size{3840, 2160, quick ? 3 : 7}}) {
        const RgbaBuffer image = screenshot(size.width, size.height);
        const std::string tag = std::to_string(size.width) + "x" + std::to_string(size.height);

        const Timing ours = measure(size.runs, [&] { return must(glintra::encode_png(image)); });
        const Timing level1 = measure(size.runs, [&] { return libpng(image, 1, adaptive); });
        const Timing standard = measure(size.runs, [&] { return libpng(image, -1, -1); });
        const Timing jpeg = measure(size.runs, [&] { return must(glintra::encode_jpeg(image, 90)); });

        const Bytes file = must(glintra::encode_png(image));
        // The round trip goes through an independent decoder, and our PNG must give back exactly
        // the source bytes.
        const bool same = libpng_pixels(file) == image.pixels;
        // Decoding reuses the timing helper: the decoded pixels fill the bytes slot, and a failed
        // decode returns them empty.
        const Timing decode = measure(size.runs, [&] {
            auto decoded = glintra::decode_png(file);
            return decoded ? std::move(decoded->pixels) : Bytes{};
        });

        report("png_glintra_" + tag, ours);
        report("png_libpng_level1_" + tag, level1);
        report("png_libpng_default_" + tag, standard);
        report("jpeg_q90_" + tag, jpeg);
        std::printf("png_decode_%s_ms=%.1f ms\n", tag.c_str(), decode.median_ms);
        // A value above 1 means ours is faster: 40 ms for libpng and 10 ms for ours print 4.00 x.
        std::printf("png_speedup_vs_libpng_level1_%s=%.2f x\n", tag.c_str(),
                    level1.median_ms / ours.median_ms);
        std::printf("png_size_vs_libpng_level1_%s=%.3f ratio\n", tag.c_str(),
                    double(ours.bytes) / double(level1.bytes));
        std::printf("png_glintra_same_pixels_%s=%d bool\n", tag.c_str(), same ? 1 : 0);
        // A mismatch returns 1 right after that size's lines, so a mismatch at 1920×1080 skips
        // 3840×2160.
        if (!same)
            return 1;
    }
    return 0;
}
