#include "shell/stand_in.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <sys/mman.h>
#include <vector>

namespace shell {

namespace {

// A mapping of pixels. Stand-ins have the screen's few sizes capture after capture, and writing
// memory already in use costs far less than touching fresh pages (tens of milliseconds a screen on a
// virtual machine): a mapping whose stand-in is gone is kept for the next one of its size, at most
// `max_idle` of them, until release_idle. The heap would keep them too, but for ever.
struct Mapping {
    void* data = MAP_FAILED;
    std::size_t size = 0;
};

constexpr std::size_t max_idle = 4;

std::mutex idle_lock;
std::vector<Mapping>& idle_mappings() {
    static std::vector<Mapping> mappings;
    return mappings;
}

Mapping take_mapping(std::size_t size) {
    {
        std::lock_guard lock(idle_lock);
        auto& idle = idle_mappings();
        if (auto kept = std::ranges::find(idle, size, &Mapping::size); kept != idle.end()) {
            Mapping found = *kept;
            idle.erase(kept);
            return found;
        }
    }
    // Every byte is written at once: populating the pages in one go takes half the time of faulting
    // them in one by one.
    return {mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0),
            size};
}

void give_back(Mapping mapping) {
    if (mapping.data == MAP_FAILED)
        return;
    {
        std::lock_guard lock(idle_lock);
        if (idle_mappings().size() < max_idle) {
            idle_mappings().push_back(mapping);
            return;
        }
    }
    munmap(mapping.data, mapping.size);
}

} // namespace

struct StandIn::Picture {
    Mapping pixels;
    cairo_surface_t* surface = nullptr;
    int width = 0;
    int height = 0;
    Picture() = default;
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    ~Picture() {
        if (surface)
            cairo_surface_destroy(surface);
        give_back(pixels);
    }
};

void StandIn::release_idle() {
    std::vector<Mapping> idle;
    {
        std::lock_guard lock(idle_lock);
        idle.swap(idle_mappings());
    }
    for (const auto& mapping : idle)
        munmap(mapping.data, mapping.size);
}

Result<StandIn> StandIn::make(std::span<const std::uint8_t> rgba, int width, int height,
                              std::array<double, 4> tint) {
    if (width <= 0 || height <= 0 || rgba.size() != std::size_t(width) * std::size_t(height) * 4)
        return fail(
            fmt::format("a stand-in of {} × {} pixels cannot hold {} bytes", width, height, rgba.size()));
    auto picture = std::make_shared<Picture>();
    picture->width = width;
    picture->height = height;
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width);
    picture->pixels = take_mapping(std::size_t(stride) * std::size_t(height));
    if (picture->pixels.data == MAP_FAILED)
        return fail(fmt::format("no memory for a stand-in of {} × {} pixels", width, height));
    auto* out = static_cast<unsigned char*>(picture->pixels.data);
    // The tint is laid over once here, so that a draw is one copy: out = in × (1 − a) + tint × a.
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
    picture->surface = cairo_image_surface_create_for_data(out, CAIRO_FORMAT_RGB24, width, height, stride);
    if (cairo_surface_status(picture->surface) != CAIRO_STATUS_SUCCESS)
        return fail(fmt::format("cannot draw a stand-in of {} × {} pixels", width, height));
    return StandIn(std::move(picture));
}

void StandIn::paint(cairo_t* cr, double width, double height) const {
    cairo_save(cr);
    cairo_scale(cr, width / picture_->width, height / picture_->height);
    cairo_set_source_surface(cr, picture_->surface, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
}

} // namespace shell
