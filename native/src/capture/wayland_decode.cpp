/*
 * Turns what a Wayland compositor reports about its outputs into monitor rectangles in physical
 * pixels, and captured buffers into RGBA. monitor_of derives each output's pixel size and scale
 * from its mode, or from its logical size when there is no mode. monitors_of then orders the
 * results as the X11 source does. readable_offer picks a buffer offer whose wl_shm format maps
 * onto the shared pixel converter, and frame_to_rgba converts it, flipping rows when asked.
 * layout_box and cut_output sample one output's part out of a single picture of the whole logical
 * layout.
 */
#include "capture/wayland_decode.h"

#include "capture/x11_decode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <wayland-client-protocol.h>

namespace glintra::wayland {

std::optional<MonitorInfo> monitor_of(const OutputDescription& output) {
    if (!output.logical_x || !output.logical_y || !output.logical_width || !output.logical_height)
        return std::nullopt;
    if (*output.logical_width <= 0 || *output.logical_height <= 0)
        return std::nullopt;
    std::int64_t width = 0, height = 0;
    if (output.mode_width && output.mode_height) {
        width = *output.mode_width;
        height = *output.mode_height;
        // The odd wl_output transforms are the 90° and 270° rotations, flipped or not, so the
        // mode's width and height trade places: a 1920×1080 mode at 90° gives 1080×1920.
        if (output.transform % 2 == 1)
            std::swap(width, height);
    } else {
        // No mode event (a virtual output): the compositor renders it at its scale.
        width = std::int64_t{*output.logical_width} * output.scale;
        height = std::int64_t{*output.logical_height} * output.scale;
    }
    // The size has to fit ScreenRect's fields and stay a real area.
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX)
        return std::nullopt;
    // Physical pixels per logical pixel: a 3840-wide mode over 1920 logical units gives 2.0, so a
    // logical x of 1920 lands at pixel 3840.
    const double scale = static_cast<double>(width) / *output.logical_width;
    MonitorInfo monitor;
    monitor.name = output.name;
    monitor.rect = ScreenRect{static_cast<std::int32_t>(std::lround(*output.logical_x * scale)),
                              static_cast<std::int32_t>(std::lround(*output.logical_y * scale)),
                              static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    monitor.scale_factor = scale;
    return monitor;
}

std::vector<MonitorInfo> monitors_of(const std::vector<OutputDescription>& outputs) {
    std::vector<MonitorInfo> monitors;
    for (const auto& output : outputs) {
        if (auto monitor = monitor_of(output))
            monitors.push_back(std::move(*monitor));
    }
    x11::order_monitors(monitors);
    // Wayland names no primary output, so the first in order takes the role.
    if (!monitors.empty())
        monitors.front().is_primary = true;
    return monitors;
}

std::optional<x11::PixelFormat> shm_pixel_format(std::uint32_t format) {
    // wl_shm formats name the channels of a little-endian word, highest bits first.
    switch (format) {
    case WL_SHM_FORMAT_XRGB8888:
    case WL_SHM_FORMAT_ARGB8888:
        // Masks read the pixel as one little-endian 32-bit word, so XRGB8888 keeps red in bits
        // 16–23.
        return x11::PixelFormat{32, 32, false, 0xff0000, 0x00ff00, 0x0000ff};
    case WL_SHM_FORMAT_XBGR8888:
    case WL_SHM_FORMAT_ABGR8888:
        return x11::PixelFormat{32, 32, false, 0x0000ff, 0x00ff00, 0xff0000};
    case WL_SHM_FORMAT_RGB565:
        return x11::PixelFormat{16, 16, false, 0xf800, 0x07e0, 0x001f};
    case WL_SHM_FORMAT_RGB888:
        return x11::PixelFormat{24, 8, false, 0xff0000, 0x00ff00, 0x0000ff};
    case WL_SHM_FORMAT_BGR888:
        return x11::PixelFormat{24, 8, false, 0x0000ff, 0x00ff00, 0xff0000};
    default:
        return std::nullopt;
    }
}

std::optional<BufferOffer> readable_offer(const std::vector<BufferOffer>& offers) {
    for (const auto& offer : offers) {
        if (!shm_pixel_format(offer.format) || offer.width == 0 || offer.height == 0)
            continue;
        const auto format = *shm_pixel_format(offer.format);
        // A row must fit in the stride: 1920 pixels at 32 bits need at least 7680 bytes. The
        // 64-bit products cannot overflow.
        if (std::uint64_t{offer.stride} * 8 < std::uint64_t{offer.width} * format.bits_per_pixel)
            continue;
        return offer;
    }
    return std::nullopt;
}

void frame_to_rgba(std::span<const std::uint8_t> source, const BufferOffer& offer, bool y_invert,
                   std::uint8_t* rgba) {
    // Callers pass an offer that readable_offer accepted, so the format is known here.
    const auto format = *shm_pixel_format(offer.format);
    if (!y_invert) {
        x11::convert_to_rgba(source, offer.stride, offer.width, offer.height, format, rgba);
        return;
    }
    const std::size_t out_row = std::size_t{offer.width} * 4;
    for (std::uint32_t row = 0; row < offer.height; ++row) {
        // Flipped frames store the bottom row first, so output row r reads source row height−1−r,
        // one row per conversion.
        const auto from = source.subspan(std::size_t{offer.height - 1 - row} * offer.stride, offer.stride);
        x11::convert_to_rgba(from, offer.stride, offer.width, 1, format, rgba + row * out_row);
    }
}

std::optional<LogicalBox> logical_box(const OutputDescription& output) {
    if (!monitor_of(output))
        return std::nullopt;
    return LogicalBox{static_cast<double>(*output.logical_x), static_cast<double>(*output.logical_y),
                      static_cast<double>(*output.logical_width),
                      static_cast<double>(*output.logical_height)};
}

LogicalBox layout_box(const std::vector<OutputDescription>& outputs) {
    std::optional<LogicalBox> box;
    for (const auto& output : outputs) {
        const auto own = logical_box(output);
        if (!own)
            continue;
        if (!box) {
            box = own;
            continue;
        }
        const double right = std::max(box->x + box->width, own->x + own->width);
        const double bottom = std::max(box->y + box->height, own->y + own->height);
        box->x = std::min(box->x, own->x);
        box->y = std::min(box->y, own->y);
        box->width = right - box->x;
        box->height = bottom - box->y;
    }
    // With no usable output the box is all zeros.
    return box.value_or(LogicalBox{});
}

void cut_output(std::span<const std::uint8_t> picture, std::uint32_t picture_width,
                std::uint32_t picture_height, const LogicalBox& layout, const LogicalBox& output,
                std::uint32_t width, std::uint32_t height, std::uint8_t* rgba) {
    // Picture pixels per logical unit: a 3840-pixel picture of a 1920-unit layout gives 2.
    const double scale_x = picture_width / layout.width, scale_y = picture_height / layout.height;
    // The picture's column (row) under the centre of each of the output's columns (rows).
    const auto under = [](double start, double extent, std::uint32_t count, std::uint32_t i, double scale,
                          std::uint32_t limit) {
        // Sampling at each cell's centre: for an output of width 1920 at the layout's left edge,
        // with 3840 columns and scale 2, column 0 maps to 0.5 → 0 and column 1 maps to 1.5 → 1.
        // The clamp keeps rounding inside the picture.
        const double at = (start + (i + 0.5) * extent / count) * scale;
        return static_cast<std::size_t>(std::clamp(std::floor(at), 0.0, limit - 1.0));
    };
    // The column map is the same for every row, so it is built once.
    std::vector<std::size_t> columns(width);
    for (std::uint32_t x = 0; x < width; ++x)
        columns[x] = under(output.x - layout.x, output.width, width, x, scale_x, picture_width);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::size_t row = under(output.y - layout.y, output.height, height, y, scale_y, picture_height);
        // The picture is read as tightly packed RGBA, four bytes a pixel.
        const std::uint8_t* from = picture.data() + row * picture_width * 4;
        std::uint8_t* to = rgba + std::size_t{y} * width * 4;
        for (std::uint32_t x = 0; x < width; ++x)
            std::memcpy(to + std::size_t{x} * 4, from + columns[x] * 4, 4);
    }
}

} // namespace glintra::wayland
