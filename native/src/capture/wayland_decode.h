#pragma once
// What the Wayland facility works out from the compositor's descriptions of its outputs and frames:
// each output as a monitor, and the screen-copy buffer's pixels as RGBA. Pure code: no Wayland
// connection involved.
#include "capture/screen.h"
#include "capture/x11_pixels.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace glintra::wayland {

// One output as wl_output and xdg-output describe it; a field stays unset until its event came.
struct OutputDescription {
    std::string name;
    std::optional<std::int32_t> logical_x, logical_y;          // xdg-output logical_position
    std::optional<std::int32_t> logical_width, logical_height; // xdg-output logical_size
    std::optional<std::int32_t> mode_width, mode_height;       // wl_output current mode
    std::int32_t scale = 1;
    std::int32_t transform = 0; // wl_output.transform: odd values turn the output by 90° or 270°
};

// The output as the facility reports it, or nothing until it is fully described (or when it has
// no area). The rectangle's size is the frame the compositor copies: the current mode, turned by
// the transform; its origin is the logical position times the output's own scale factor, the
// number of physical pixels per logical one across it. Outputs of different scales have no pixel
// grid in common; this keeps each output's place in the layout and its own pixel size.
std::optional<MonitorInfo> monitor_of(const OutputDescription& output);

// The facility's monitors: every described output, in the facility's order, the first one marked
// primary (Wayland has no primary output).
std::vector<MonitorInfo> monitors_of(const std::vector<OutputDescription>& outputs);

// How a wl_shm format lays its pixels out in memory, when the facility can read it.
std::optional<x11::PixelFormat> shm_pixel_format(std::uint32_t format);

// A shared-memory buffer the compositor offered for a frame.
struct BufferOffer {
    std::uint32_t format = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0;
};

// The first offer the facility can read, or nothing.
std::optional<BufferOffer> readable_offer(const std::vector<BufferOffer>& offers);

// Converts the copied frame into tightly packed RGBA with alpha 255 (rgba holds width × height × 4
// bytes), the top row first whether or not the compositor stored the rows bottom row first
// (`y_invert`). `offer` must be readable and `source` hold stride × height bytes.
void frame_to_rgba(std::span<const std::uint8_t> source, const BufferOffer& offer, bool y_invert,
                   std::uint8_t* rgba);

// A rectangle in the compositor's logical layout.
struct LogicalBox {
    double x = 0, y = 0, width = 0, height = 0;
};

// The box the described outputs cover together; empty without a described output.
LogicalBox layout_box(const std::vector<OutputDescription>& outputs);

// The logical box of a fully described output.
std::optional<LogicalBox> logical_box(const OutputDescription& output);

// Fills `rgba` (width × height × 4 bytes) with the part of a picture of the whole layout (RGBA,
// `picture_width` × `picture_height`, covering `layout`) that lies under `output`. The picture has
// one scale for the whole desktop: an output of that scale gets its pixels exactly, one of another
// scale gets, for each of its pixels, the picture's pixel under its centre.
void cut_output(std::span<const std::uint8_t> picture, std::uint32_t picture_width,
                std::uint32_t picture_height, const LogicalBox& layout, const LogicalBox& output,
                std::uint32_t width, std::uint32_t height, std::uint8_t* rgba);

} // namespace glintra::wayland
