// The picture a window shows before its page: the tint laid over the pixels, and the pixels landing
// one to one on the device at any window scale.
#include "shell/stand_in.h"

#include <array>
#include <cairo.h>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Paints `stand_in` over a logical width × height area of a surface whose device scale is `scale`,
// and reads back every device pixel as 0xRRGGBB.
std::vector<std::uint32_t> painted(const shell::StandIn& stand_in, int width, int height, int scale) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width * scale, height * scale);
    cairo_surface_set_device_scale(surface, scale, scale);
    cairo_t* cr = cairo_create(surface);
    stand_in.paint(cr, width, height);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    std::vector<std::uint32_t> out;
    const auto* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height * scale; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        for (int x = 0; x < width * scale; ++x)
            out.push_back(row[x] & 0xffffff);
    }
    cairo_surface_destroy(surface);
    return out;
}

// Four pixels of distinct colours, 2 × 2, RGBA.
const std::vector<std::uint8_t> quad = {
    255, 0, 0,   255, 0,   255, 0,  255, //
    0,   0, 255, 255, 200, 100, 40, 255,
};

TEST(StandIn, LaysTheTintOverThePixels) {
    struct Case {
        const char* name;
        std::array<double, 4> tint;
        std::vector<std::uint32_t> expected;
    };
    const Case cases[] = {
        {"no tint", {0, 0, 0, 0}, {0xff0000, 0x00ff00, 0x0000ff, 0xc86428}},
        // 255 × 0.65 = 165.75 → 166; 200 → 130, 100 → 65, 40 → 26.
        {"the overlay's dim", {0, 0, 0, 0.35}, {0xa60000, 0x00a600, 0x0000a6, 0x82411a}},
        {"opaque white", {1, 1, 1, 1}, {0xffffff, 0xffffff, 0xffffff, 0xffffff}},
    };
    for (const auto& c : cases) {
        auto stand_in = shell::StandIn::make(quad, 2, 2, c.tint);
        ASSERT_TRUE(stand_in) << c.name;
        EXPECT_EQ(painted(*stand_in, 2, 2, 1), c.expected) << c.name;
    }
}

TEST(StandIn, FillsTheWindowOnePixelToOneDevicePixelAtScaleTwo) {
    // A 2 × 2 picture of a monitor at scale 2 fills a window of 1 × 1 logical pixels.
    auto stand_in = shell::StandIn::make(quad, 2, 2, {0, 0, 0, 0});
    ASSERT_TRUE(stand_in);
    EXPECT_EQ(painted(*stand_in, 1, 1, 2),
              (std::vector<std::uint32_t>{0xff0000, 0x00ff00, 0x0000ff, 0xc86428}));
}

TEST(StandIn, RefusesPixelsThatDoNotMatchTheSize) {
    for (auto [width, height] : {std::pair{3, 2}, std::pair{2, 1}, std::pair{0, 0}, std::pair{-2, -2}})
        EXPECT_FALSE(shell::StandIn::make(quad, width, height, {0, 0, 0, 0})) << width << "x" << height;
}

} // namespace
