// Draws the program's icons and writes them into a folder (native/icons/):
//
//   draw_icons <icons folder>
//
// The application icon is a rounded violet square, shading from #8F3FF5 at the top to #721DDC at the
// bottom, with the four white corner brackets of a capture frame around a white lightning bolt; it is
// written as 32x32.png, 128x128.png, 128x128@2x.png (256 px), icon.icns and icon.ico. The tray icon
// (tray.png, 64 × 64) is the same glyph in black on a transparent ground, as panels expect of a
// monochrome indicator icon, inside a white halo that keeps it legible on a dark panel;
// tray-symbolic.svg is the same for panels that recolour symbolic icons. Run by hand after a change to
// the drawing; the results are committed.
#include "tool_support.h"

#include <cairo.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using tools::Result;

namespace {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

// The bolt's outline in a unit square: top edge, down to the step, out to the right, down to the tip,
// back up to the inner step and across to the left.
constexpr std::pair<double, double> bolt_outline[] = {
    {0.53, 0.26}, {0.62, 0.26}, {0.545, 0.44}, {0.645, 0.44}, {0.45, 0.745}, {0.49, 0.52}, {0.375, 0.52},
};

void bolt_path(cairo_t* cr, double size, double scale) {
    cairo_new_path(cr);
    for (auto [x, y] : bolt_outline) {
        double px = (0.5 + (x - 0.51) * scale) * size;
        double py = (0.5 + (y - 0.5025) * scale) * size;
        cairo_line_to(cr, px, py);
    }
    cairo_close_path(cr);
}

// Four L-shaped brackets on the square from `near` to `far`, each arm `arm` long.
void bracket_paths(cairo_t* cr, double near, double far, double arm) {
    const double corners[4][4] = {
        {near, near, +1, +1}, {far, near, -1, +1}, {near, far, +1, -1}, {far, far, -1, -1}};
    cairo_new_path(cr);
    for (const auto& c : corners) {
        cairo_move_to(cr, c[0], c[1] + c[3] * arm);
        cairo_line_to(cr, c[0], c[1]);
        cairo_line_to(cr, c[0] + c[2] * arm, c[1]);
    }
}

// The capture-frame glyph: four brackets and the bolt, in the context's current colour.
struct Glyph {
    double near, far, arm; // bracket square and arm length, in pixels
    double line_width;
    cairo_line_cap_t cap;
    cairo_line_join_t join;
    double bolt_scale; // 1 fits the bolt to the application icon's frame
};

void draw_glyph(cairo_t* cr, double size, const Glyph& glyph) {
    bracket_paths(cr, glyph.near, glyph.far, glyph.arm);
    cairo_set_line_width(cr, glyph.line_width);
    cairo_set_line_cap(cr, glyph.cap);
    cairo_set_line_join(cr, glyph.join);
    cairo_stroke(cr);
    bolt_path(cr, size, glyph.bolt_scale);
    cairo_fill(cr);
}

Surface new_surface(int size) {
    return Surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
}

Surface draw_app_icon(int size) {
    Surface surface = new_surface(size);
    Context cr(cairo_create(surface.get()));
    const double s = size;
    const double inset = s / 32.0;
    const double radius = s * 0.22;
    constexpr double pi = std::numbers::pi, half_pi = pi / 2;
    const double left = inset, top = inset, right = s - inset, bottom = s - inset;

    cairo_new_path(cr.get());
    cairo_arc(cr.get(), right - radius, top + radius, radius, -half_pi, 0);
    cairo_arc(cr.get(), right - radius, bottom - radius, radius, 0, half_pi);
    cairo_arc(cr.get(), left + radius, bottom - radius, radius, half_pi, pi);
    cairo_arc(cr.get(), left + radius, top + radius, radius, pi, 3 * half_pi);
    cairo_close_path(cr.get());
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, top, 0, bottom);
    cairo_pattern_add_color_stop_rgb(gradient, 0, 0x8f / 255.0, 0x3f / 255.0, 0xf5 / 255.0);
    cairo_pattern_add_color_stop_rgb(gradient, 1, 0x72 / 255.0, 0x1d / 255.0, 0xdc / 255.0);
    cairo_set_source(cr.get(), gradient);
    cairo_pattern_destroy(gradient); // the context holds its own reference
    cairo_fill(cr.get());

    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    draw_glyph(cr.get(), s,
               {s * 0.22, s * 0.78, s * 0.15, s * 0.065, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_JOIN_ROUND, 1.0});
    cairo_surface_flush(surface.get());
    return surface;
}

// The tray glyph in a 64-unit square as filled outlines: the four brackets (6 units thick, 22 long,
// 4 units in from the edges) and the bolt. Outlines, not strokes, so that a panel recolouring a
// symbolic icon (which sets every outline's fill) recolours all of it.
constexpr double tray_size = 64;

std::vector<std::vector<std::pair<double, double>>> tray_outlines() {
    std::vector<std::vector<std::pair<double, double>>> outlines;
    constexpr double near = 4, thick = 6, arm = 22;
    for (int corner = 0; corner < 4; ++corner) {
        const bool right = corner & 1, bottom = corner & 2;
        auto at = [&](double x, double y) {
            return std::pair{right ? tray_size - x : x, bottom ? tray_size - y : y};
        };
        outlines.push_back({at(near, near), at(near + arm, near), at(near + arm, near + thick),
                            at(near + thick, near + thick), at(near + thick, near + arm),
                            at(near, near + arm)});
    }
    std::vector<std::pair<double, double>> bolt;
    for (auto [x, y] : bolt_outline)
        bolt.push_back({(0.5 + (x - 0.51) * 1.4) * tray_size, (0.5 + (y - 0.5025) * 1.4) * tray_size});
    outlines.push_back(std::move(bolt));
    return outlines;
}

// The glyph's light halo, as wide on each side of an outline: it keeps the black glyph apart from
// a dark panel, and stays white where a panel recolours the glyph.
constexpr double tray_halo = 3.5;

// tray.png: the black glyph in its white halo, for trays that show the picture as it is.
Surface draw_tray_icon() {
    Surface surface = new_surface(static_cast<int>(tray_size));
    Context cr(cairo_create(surface.get()));
    cairo_new_path(cr.get());
    for (const auto& outline : tray_outlines()) {
        cairo_move_to(cr.get(), outline.front().first, outline.front().second);
        for (auto [x, y] : outline)
            cairo_line_to(cr.get(), x, y);
        cairo_close_path(cr.get());
    }
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_set_line_width(cr.get(), 2 * tray_halo);
    cairo_set_line_join(cr.get(), CAIRO_LINE_JOIN_ROUND);
    cairo_stroke_preserve(cr.get());
    cairo_set_source_rgb(cr.get(), 0, 0, 0);
    cairo_fill(cr.get());
    cairo_surface_flush(surface.get());
    return surface;
}

// tray-symbolic.svg: the same glyph and halo as a symbolic icon, which panels draw in their own
// text colour (the fills), the halo staying white (a stroke).
std::string tray_symbolic_svg() {
    std::string path;
    for (const auto& outline : tray_outlines()) {
        char command = 'M';
        for (auto [x, y] : outline) {
            char point[48];
            std::snprintf(point, sizeof point, "%c%.2f %.2f", command, x, y);
            path += point;
            command = 'L';
        }
        path += 'Z';
    }
    char halo[16];
    std::snprintf(halo, sizeof halo, "%.1f", 2 * tray_halo);
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">\n"
           "  <path d=\"" +
           path + "\" fill=\"#000000\" stroke=\"#ffffff\" stroke-width=\"" + halo +
           "\" stroke-linejoin=\"round\"/>\n"
           "  <path d=\"" +
           path +
           "\" fill=\"#000000\"/>\n"
           "</svg>\n";
}

// Cairo keeps premultiplied native-endian ARGB; PNG wants straight RGBA bytes.
std::vector<std::uint8_t> straight_rgba(cairo_surface_t* surface) {
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    std::vector<std::uint8_t> rgba;
    rgba.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            std::uint32_t pixel = row[x];
            unsigned a = pixel >> 24;
            auto unpremultiply = [a](unsigned c) { return a == 0 ? 0u : (c * 255 + a / 2) / a; };
            rgba.push_back(static_cast<std::uint8_t>(unpremultiply((pixel >> 16) & 0xff)));
            rgba.push_back(static_cast<std::uint8_t>(unpremultiply((pixel >> 8) & 0xff)));
            rgba.push_back(static_cast<std::uint8_t>(unpremultiply(pixel & 0xff)));
            rgba.push_back(static_cast<std::uint8_t>(a));
        }
    }
    return rgba;
}

void append_to_vector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// 8-bit RGBA PNG at the strongest compression, with no optional chunks.
Result<std::vector<std::uint8_t>> encode_png(cairo_surface_t* surface) {
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    std::vector<std::uint8_t> rgba = straight_rgba(surface);
    std::vector<png_bytep> rows(height);
    for (int y = 0; y < height; ++y) {
        rows[y] = rgba.data() + static_cast<std::size_t>(y) * width * 4;
    }
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return std::unexpected("cannot start a PNG encoder");
    }
    // Only trivially destructible locals live between setjmp and the calls that may jump back.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return std::unexpected("PNG encoding failed");
    }
    png_set_write_fn(png, &out, append_to_vector, nullptr);
    png_set_compression_level(png, 9);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void put_le16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_le32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put_le16(out, static_cast<std::uint16_t>(value));
    put_le16(out, static_cast<std::uint16_t>(value >> 16));
}

struct SizedPng {
    int size;
    std::vector<std::uint8_t> png;
};

// Apple icon container: "icns", total length, then typed PNG entries (type, length, data), all big-endian.
std::vector<std::uint8_t> make_icns(const std::vector<SizedPng>& images) {
    struct Entry {
        const char* type;
        int size;
    };
    // Each pixel size under its 1x type and, where one exists, the 2x type of half the size.
    constexpr Entry entries[] = {{"icp4", 16},  {"icp5", 32},  {"ic11", 32},  {"icp6", 64},  {"ic12", 64},
                                 {"ic07", 128}, {"ic08", 256}, {"ic13", 256}, {"ic09", 512}, {"ic14", 512}};
    std::vector<std::uint8_t> body;
    for (const Entry& entry : entries) {
        for (const SizedPng& image : images) {
            if (image.size == entry.size) {
                body.insert(body.end(), entry.type, entry.type + 4);
                put_be32(body, static_cast<std::uint32_t>(8 + image.png.size()));
                body.insert(body.end(), image.png.begin(), image.png.end());
            }
        }
    }
    std::vector<std::uint8_t> out{'i', 'c', 'n', 's'};
    put_be32(out, static_cast<std::uint32_t>(8 + body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Windows icon container: a directory of 16-byte entries, each pointing at a PNG image.
std::vector<std::uint8_t> make_ico(const std::vector<SizedPng>& images) {
    std::vector<std::uint8_t> out;
    put_le16(out, 0); // reserved
    put_le16(out, 1); // icon, not cursor
    put_le16(out, static_cast<std::uint16_t>(images.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (const SizedPng& image : images) {
        out.push_back(static_cast<std::uint8_t>(image.size >= 256 ? 0 : image.size)); // 0 means 256
        out.push_back(static_cast<std::uint8_t>(image.size >= 256 ? 0 : image.size));
        out.push_back(0); // no palette
        out.push_back(0);
        put_le16(out, 1);  // colour planes
        put_le16(out, 32); // bits per pixel
        put_le32(out, static_cast<std::uint32_t>(image.png.size()));
        put_le32(out, offset);
        offset += static_cast<std::uint32_t>(image.png.size());
    }
    for (const SizedPng& image : images) {
        out.insert(out.end(), image.png.begin(), image.png.end());
    }
    return out;
}

Result<std::vector<SizedPng>> app_icon_pngs(std::initializer_list<int> sizes) {
    std::vector<SizedPng> images;
    for (int size : sizes) {
        Surface surface = draw_app_icon(size);
        auto png = encode_png(surface.get());
        if (!png) {
            return std::unexpected(png.error());
        }
        images.push_back({size, std::move(*png)});
    }
    return images;
}

Result<void> write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    return tools::write_file(path, std::string(bytes.begin(), bytes.end()));
}

const std::vector<std::uint8_t>& png_of_size(const std::vector<SizedPng>& images, int size) {
    for (const SizedPng& image : images) {
        if (image.size == size) {
            return image.png;
        }
    }
    static const std::vector<std::uint8_t> none;
    return none;
}

Result<void> run(const fs::path& folder) {
    auto icns_images = app_icon_pngs({16, 32, 64, 128, 256, 512});
    auto ico_images = app_icon_pngs({16, 24, 32, 48, 64, 128, 256});
    if (!icns_images || !ico_images) {
        return std::unexpected(!icns_images ? icns_images.error() : ico_images.error());
    }
    auto tray = encode_png(draw_tray_icon().get());
    if (!tray) {
        return std::unexpected(tray.error());
    }
    const std::pair<const char*, std::vector<std::uint8_t>> files[] = {
        {"32x32.png", png_of_size(*icns_images, 32)},
        {"128x128.png", png_of_size(*icns_images, 128)},
        {"128x128@2x.png", png_of_size(*icns_images, 256)},
        {"icon.icns", make_icns(*icns_images)},
        {"icon.ico", make_ico(*ico_images)},
        {"tray.png", *tray},
    };
    if (auto written = tools::write_file(folder / "tray-symbolic.svg", tray_symbolic_svg()); !written) {
        return written;
    }
    for (const auto& [name, bytes] : files) {
        if (auto written = write_bytes(folder / name, bytes); !written) {
            return written;
        }
        std::printf("%s: %zu bytes\n", name, bytes.size());
    }
    return {};
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_icons <icons folder>\n");
        return 2;
    }
    if (auto done = run(argv[1]); !done) {
        std::fprintf(stderr, "draw_icons: error: %s\n", done.error().c_str());
        return 1;
    }
    return 0;
}
