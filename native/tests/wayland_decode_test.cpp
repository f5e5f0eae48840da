// The Wayland facility's arithmetic: outputs as monitors, and screen-copy buffers as RGBA.
#include "capture/wayland_decode.h"

#include <gtest/gtest.h>
#include <wayland-client-protocol.h>

namespace glintra::wayland {
namespace {

OutputDescription output(std::string name, int x, int y, int w, int h,
                         std::optional<std::pair<int, int>> mode, int scale = 1,
                         int transform = WL_OUTPUT_TRANSFORM_NORMAL) {
    OutputDescription d;
    d.name = std::move(name);
    d.logical_x = x;
    d.logical_y = y;
    d.logical_width = w;
    d.logical_height = h;
    if (mode) {
        d.mode_width = mode->first;
        d.mode_height = mode->second;
    }
    d.scale = scale;
    d.transform = transform;
    return d;
}

TEST(WaylandOutputs, MonitorsFromTheLayoutTheModeAndTheTransform) {
    struct Case {
        const char* what;
        OutputDescription output;
        ScreenRect rect;
        double scale;
    };
    const Case cases[] = {
        {"scale 1", output("A", 0, 0, 1280, 720, {{1280, 720}}), {0, 0, 1280, 720}, 1.0},
        // Placed after a 1280-wide output: its origin in its own pixels.
        {"scale 2", output("B", 1280, 0, 640, 360, {{1280, 720}}, 2), {2560, 0, 1280, 720}, 2.0},
        // The compositor copies a turned output turned: the mode's sides swap.
        {"turned",
         output("C", 0, 100, 720, 1280, {{1280, 720}}, 1, WL_OUTPUT_TRANSFORM_90),
         {0, 100, 720, 1280},
         1.0},
        {"fractional", output("D", 0, 0, 1536, 864, {{1920, 1080}}, 2), {0, 0, 1920, 1080}, 1.25},
        {"no mode", output("E", 10, 20, 800, 600, std::nullopt, 2), {20, 40, 1600, 1200}, 2.0},
    };
    for (const auto& c : cases) {
        const auto monitor = monitor_of(c.output);
        ASSERT_TRUE(monitor) << c.what;
        EXPECT_EQ(monitor->name, c.output.name) << c.what;
        EXPECT_EQ(monitor->rect, c.rect) << c.what;
        EXPECT_DOUBLE_EQ(monitor->scale_factor, c.scale) << c.what;
    }
}

TEST(WaylandOutputs, OutputsNotYetDescribedAreLeftOutAndTheFirstIsPrimary) {
    auto unplaced = output("late", 0, 0, 100, 100, {{100, 100}});
    unplaced.logical_x.reset();
    auto empty = output("empty", 0, 0, 0, 0, {{100, 100}});
    const auto monitors = monitors_of({output("right", 1280, 0, 640, 360, {{1280, 720}}, 2), unplaced, empty,
                                       output("left", 0, 0, 1280, 720, {{1280, 720}})});
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(monitors[0].name, "left");
    EXPECT_TRUE(monitors[0].is_primary);
    EXPECT_EQ(monitors[1].name, "right");
    EXPECT_FALSE(monitors[1].is_primary);
}

TEST(WaylandFrames, TheFirstReadableOfferIsTaken) {
    const BufferOffer nv12{0x3231564e, 4, 2, 4};
    const BufferOffer narrow{WL_SHM_FORMAT_XRGB8888, 4, 2, 12}; // rows shorter than 4 pixels
    const BufferOffer abgr{WL_SHM_FORMAT_ABGR8888, 4, 2, 16};
    const BufferOffer xrgb{WL_SHM_FORMAT_XRGB8888, 4, 2, 16};
    const auto taken = readable_offer({nv12, narrow, abgr, xrgb});
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->format, abgr.format);
    EXPECT_FALSE(readable_offer({nv12, narrow}));
    EXPECT_FALSE(readable_offer({}));
}

TEST(WaylandFrames, ChannelOrderPaddingAndRowOrder) {
    // Two rows of two pixels with padded rows: red, green / blue, grey, as each format stores them.
    struct Case {
        const char* what;
        std::uint32_t format;
        std::vector<std::uint8_t> rows; // 12 bytes a row
    };
    const std::vector<std::uint8_t> wanted{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255};
    const Case cases[] = {
        {"XRGB8888", WL_SHM_FORMAT_XRGB8888, {0,   0, 255, 7, 0, 255, 0, 7, 1, 1, 1, 1,
                                              255, 0, 0,   7, 9, 9,   9, 7, 1, 1, 1, 1}},
        {"ARGB8888", WL_SHM_FORMAT_ARGB8888, {0,   0, 255, 0, 0, 255, 0, 0, 1, 1, 1, 1,
                                              255, 0, 0,   0, 9, 9,   9, 0, 1, 1, 1, 1}},
        {"XBGR8888", WL_SHM_FORMAT_XBGR8888, {255, 0, 0,   7, 0, 255, 0, 7, 1, 1, 1, 1,
                                              0,   0, 255, 7, 9, 9,   9, 7, 1, 1, 1, 1}},
        {"ABGR8888", WL_SHM_FORMAT_ABGR8888, {255, 0, 0,   0, 0, 255, 0, 0, 1, 1, 1, 1,
                                              0,   0, 255, 0, 9, 9,   9, 0, 1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        const BufferOffer offer{c.format, 2, 2, 12};
        std::vector<std::uint8_t> rgba(16);
        frame_to_rgba(c.rows, offer, false, rgba.data());
        EXPECT_EQ(rgba, wanted) << c.what;
        // Stored bottom row first, the same bytes are the picture upside down.
        std::vector<std::uint8_t> flipped(16);
        frame_to_rgba(c.rows, offer, true, flipped.data());
        std::vector<std::uint8_t> upside_down(wanted.begin() + 8, wanted.end());
        upside_down.insert(upside_down.end(), wanted.begin(), wanted.begin() + 8);
        EXPECT_EQ(flipped, upside_down) << c.what;
    }
}

TEST(WaylandPortalPicture, EachOutputIsCutFromTheDesktopsPicture) {
    // Two outputs side by side: A at scale 1 (4 × 2 logical pixels), B at scale 2 (2 × 1 logical
    // pixels) right of it and lower by one. The portal's picture is at scale 2: 12 × 4 pixels, each
    // holding its own column and row.
    const auto a = output("A", 0, 0, 4, 2, {{4, 2}});
    const auto b = output("B", 4, 1, 2, 1, {{4, 2}}, 2);
    auto unplaced = output("late", 0, 0, 100, 100, {{100, 100}});
    unplaced.logical_x.reset();
    const auto layout = layout_box({a, unplaced, b});
    EXPECT_EQ((std::vector<double>{layout.x, layout.y, layout.width, layout.height}),
              (std::vector<double>{0, 0, 6, 2}));
    const std::uint32_t width = 12, height = 4;
    std::vector<std::uint8_t> picture;
    for (std::uint8_t y = 0; y < height; ++y)
        for (std::uint8_t x = 0; x < width; ++x)
            picture.insert(picture.end(), {x, y, 7, 255});
    const auto cut = [&](const OutputDescription& o) {
        const auto monitor = monitor_of(o);
        std::vector<std::uint8_t> rgba(std::size_t{monitor->rect.width} * monitor->rect.height * 4);
        cut_output(picture, width, height, layout, *logical_box(o), monitor->rect.width, monitor->rect.height,
                   rgba.data());
        std::vector<std::pair<int, int>> taken; // the picture's column and row of each pixel
        for (std::size_t i = 0; i < rgba.size(); i += 4)
            taken.emplace_back(rgba[i], rgba[i + 1]);
        return taken;
    };
    // B has the picture's scale: its own pixels, exactly.
    EXPECT_EQ(cut(b), (std::vector<std::pair<int, int>>{
                          {8, 2}, {9, 2}, {10, 2}, {11, 2}, {8, 3}, {9, 3}, {10, 3}, {11, 3}}));
    // A has half of it: the pixel under the centre of each of its own.
    EXPECT_EQ(cut(a), (std::vector<std::pair<int, int>>{
                          {1, 1}, {3, 1}, {5, 1}, {7, 1}, {1, 3}, {3, 3}, {5, 3}, {7, 3}}));
}

} // namespace
} // namespace glintra::wayland
