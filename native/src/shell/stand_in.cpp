#include "shell/stand_in.h"

#include "shell/main_thread.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdint>
#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace shell {

namespace {

// Surfaces whose stand-ins are gone, kept for the next stand-ins of their sizes, at most `max_idle`
// of them, until release_idle. Main thread only.
constexpr std::size_t max_idle = 4;

std::vector<cairo_surface_t*>& idle_surfaces() {
    static std::vector<cairo_surface_t*> surfaces;
    return surfaces;
}

bool has_size(cairo_surface_t* surface, int width, int height) {
    return cairo_image_surface_get_width(surface) == width &&
           cairo_image_surface_get_height(surface) == height;
}

// A surface in memory shared with the X server comes from a pool that the drawing library keeps for
// later surfaces: its pages would stay taken after the surface is gone, so they are freed first.
// Heap memory refuses this and goes with the surface.
void destroy_now(cairo_surface_t* surface) {
    if (auto* data = cairo_image_surface_get_data(surface)) {
        const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        const auto begin = reinterpret_cast<std::uintptr_t>(data);
        const auto end = begin + std::uintptr_t(cairo_image_surface_get_stride(surface)) *
                                     std::uintptr_t(cairo_image_surface_get_height(surface));
        const auto first = (begin + page - 1) / page * page;
        const auto last = end / page * page;
        if (last > first)
            (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_REMOVE);
    }
    cairo_surface_destroy(surface);
}

void give_back(cairo_surface_t* surface) {
    auto& idle = idle_surfaces();
    if (idle.size() < max_idle)
        idle.push_back(surface);
    else
        destroy_now(surface);
}

cairo_surface_t* take_idle(int width, int height) {
    auto& idle = idle_surfaces();
    auto kept = std::ranges::find_if(idle, [&](cairo_surface_t* s) { return has_size(s, width, height); });
    if (kept == idle.end())
        return nullptr;
    cairo_surface_t* surface = *kept;
    idle.erase(kept);
    return surface;
}

} // namespace

struct StandIn::Picture {
    cairo_surface_t* surface = nullptr;
    int width = 0;
    int height = 0;
    bool marked_dirty = false; // main thread
    // For a picture the server holds (StandIn::over): the tint laid over it at each paint, and what
    // keeps its pixels.
    bool on_server = false;
    std::array<double, 4> tint{};
    std::shared_ptr<const void> keep;
    Picture() = default;
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    ~Picture() {
        if (!surface)
            return;
        // The surface may be one the X server reads: only the main thread touches the display.
        // What keeps a server's picture goes after it.
        auto gone = [surface = surface, on_server = on_server, keep = std::move(keep)] {
            if (on_server)
                cairo_surface_destroy(surface);
            else
                give_back(surface);
        };
        if (is_main_thread())
            gone();
        else
            post_main(std::move(gone));
    }
};

std::size_t StandIn::release_idle() {
    std::size_t released = 0;
    for (cairo_surface_t* surface : std::exchange(idle_surfaces(), {})) {
        released += std::size_t(cairo_image_surface_get_stride(surface)) *
                    std::size_t(cairo_image_surface_get_height(surface));
        destroy_now(surface);
    }
    return released;
}

Result<StandIn> StandIn::blank(int width, int height, const Allocate& allocate) {
    if (width <= 0 || height <= 0)
        return fail(fmt::format("no stand-in has {} × {} pixels", width, height));
    auto picture = std::make_shared<Picture>();
    picture->width = width;
    picture->height = height;
    picture->surface = take_idle(width, height);
    if (!picture->surface && allocate) {
        cairo_surface_t* given = allocate(width, height);
        if (given && cairo_surface_status(given) == CAIRO_STATUS_SUCCESS &&
            cairo_surface_get_type(given) == CAIRO_SURFACE_TYPE_IMAGE &&
            cairo_image_surface_get_format(given) == CAIRO_FORMAT_RGB24 && has_size(given, width, height))
            picture->surface = given;
        else if (given)
            cairo_surface_destroy(given);
    }
    if (!picture->surface)
        picture->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(picture->surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(std::exchange(picture->surface, nullptr));
        return fail(fmt::format("no memory for a stand-in of {} × {} pixels", width, height));
    }
    // Shared with the X server, the memory may still be read for a paint of an earlier stand-in:
    // this waits for that to end.
    cairo_surface_flush(picture->surface);
    return StandIn(std::move(picture));
}

StandIn StandIn::over(cairo_surface_t* picture, int width, int height, std::array<double, 4> tint,
                      std::shared_ptr<const void> keep) {
    auto held = std::make_shared<Picture>();
    held->surface = picture;
    held->width = width;
    held->height = height;
    held->marked_dirty = true; // nothing here draws it
    held->on_server = true;
    held->tint = tint;
    held->keep = std::move(keep);
    return StandIn(std::move(held));
}

Result<void> StandIn::draw(std::span<const std::uint8_t> rgba, std::array<double, 4> tint) {
    Picture& picture = *picture_;
    const int width = picture.width;
    const int height = picture.height;
    if (rgba.size() != std::size_t(width) * std::size_t(height) * 4)
        return fail(
            fmt::format("a stand-in of {} × {} pixels cannot hold {} bytes", width, height, rgba.size()));
    auto* out = cairo_image_surface_get_data(picture.surface);
    const int stride = cairo_image_surface_get_stride(picture.surface);
    // The tint is laid over once here, so that a paint is one copy: out = in × (1 − a) + tint × a.
    const double a = std::clamp(tint[3], 0.0, 1.0);
    std::array<std::uint8_t, 256> channel[3];
    for (int c = 0; c < 3; ++c) {
        for (int v = 0; v < 256; ++v)
            channel[c][v] =
                static_cast<std::uint8_t>(std::lround(v * (1 - a) + std::clamp(tint[c], 0.0, 1.0) * 255 * a));
    }
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = rgba.data() + std::size_t(y) * width * 4;
        auto* row = reinterpret_cast<std::uint32_t*>(out + std::size_t(y) * stride);
        for (int x = 0; x < width; ++x, in += 4) {
            row[x] = 0xff000000u | std::uint32_t(channel[0][in[0]]) << 16 |
                     std::uint32_t(channel[1][in[1]]) << 8 | channel[2][in[2]];
        }
    }
    return {};
}

void StandIn::paint(cairo_t* cr, double width, double height) const {
    Picture& picture = *picture_;
    if (!picture.marked_dirty) {
        // Drawn behind cairo's back, perhaps on another thread.
        cairo_surface_mark_dirty(picture.surface);
        picture.marked_dirty = true;
    }
    cairo_save(cr);
    cairo_scale(cr, width / picture.width, height / picture.height);
    cairo_set_source_surface(cr, picture.surface, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    if (picture.tint[3] > 0) {
        cairo_set_source_rgba(cr, picture.tint[0], picture.tint[1], picture.tint[2], picture.tint[3]);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_paint(cr);
    }
    cairo_restore(cr);
}

} // namespace shell
