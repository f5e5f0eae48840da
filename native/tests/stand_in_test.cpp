// The picture a window shows before its page: the tint laid over the pixels, the pixels landing one
// to one on the device at any window scale, and the memory kept for the next picture.
#include "shell/stand_in.h"

#include <array>
#include <cairo.h>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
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

shell::Result<shell::StandIn> drawn(const std::vector<std::uint8_t>& rgba, int width, int height,
                                    std::array<double, 4> tint) {
    auto stand_in = shell::StandIn::blank(width, height);
    if (!stand_in)
        return stand_in;
    if (auto done = stand_in->draw(rgba, tint); !done)
        return std::unexpected(done.error());
    return stand_in;
}

// The same picture as a stand-in over a surface it does not draw (as the server's pixmap is), the
// tint laid over at each paint.
shell::StandIn over(const std::vector<std::uint8_t>& rgba, int width, int height, std::array<double, 4> tint,
                    std::shared_ptr<const void> keep = {}) {
    cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    auto* data = cairo_image_surface_get_data(picture);
    const int stride = cairo_image_surface_get_stride(picture);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto* in = &rgba[(std::size_t(y) * width + x) * 4];
            reinterpret_cast<std::uint32_t*>(data + y * stride)[x] =
                std::uint32_t(in[0]) << 16 | std::uint32_t(in[1]) << 8 | in[2];
        }
    }
    cairo_surface_mark_dirty(picture);
    return shell::StandIn::over(picture, width, height, tint, std::move(keep));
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
        auto stand_in = drawn(quad, 2, 2, c.tint);
        ASSERT_TRUE(stand_in) << c.name;
        EXPECT_EQ(painted(*stand_in, 2, 2, 1), c.expected) << c.name;
        // Laid over at the paint, as over a picture the server holds, it comes out the same.
        EXPECT_EQ(painted(over(quad, 2, 2, c.tint), 2, 2, 1), c.expected) << c.name << ", over";
    }
}

TEST(StandIn, HoldsWhatKeepsAPictureItDoesNotDrawAsLongAsItIsShown) {
    auto pixels = std::make_shared<int>(0);
    const std::weak_ptr<int> watched = pixels;
    {
        auto stand_in = over(quad, 2, 2, {0, 0, 0, 0}, std::move(pixels));
        const shell::StandIn shown = stand_in; // as a window holds it
        EXPECT_FALSE(watched.expired());
    }
    EXPECT_TRUE(watched.expired());
}

TEST(StandIn, FillsTheWindowOnePixelToOneDevicePixelAtScaleTwo) {
    // A 2 × 2 picture of a monitor at scale 2 fills a window of 1 × 1 logical pixels.
    auto stand_in = drawn(quad, 2, 2, {0, 0, 0, 0});
    ASSERT_TRUE(stand_in);
    EXPECT_EQ(painted(*stand_in, 1, 1, 2),
              (std::vector<std::uint32_t>{0xff0000, 0x00ff00, 0x0000ff, 0xc86428}));
}

TEST(StandIn, RefusesPixelsThatDoNotMatchTheSize) {
    for (auto [width, height] : {std::pair{3, 2}, std::pair{2, 1}, std::pair{0, 0}, std::pair{-2, -2}})
        EXPECT_FALSE(drawn(quad, width, height, {0, 0, 0, 0})) << width << "x" << height;
}

TEST(StandIn, DrawsInTheMemoryOfAGoneStandInOfItsSizeUntilThatIsReleased) {
    shell::StandIn::release_idle(); // what earlier tests left
    int allocated = 0;
    const shell::StandIn::Allocate allocate = [&](int width, int height) {
        ++allocated;
        return cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    };
    const auto drawn_in = [&](int width, int height, std::array<double, 4> tint) {
        auto stand_in = shell::StandIn::blank(width, height, allocate);
        EXPECT_TRUE(stand_in);
        std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4, 255);
        EXPECT_TRUE(stand_in->draw(rgba, tint));
        return painted(*stand_in, width, height, 1);
    };
    EXPECT_EQ(drawn_in(2, 2, {0, 0, 0, 0}), std::vector<std::uint32_t>(4, 0xffffff));
    EXPECT_EQ(allocated, 1);
    // The gone stand-in's memory, drawn anew.
    EXPECT_EQ(drawn_in(2, 2, {0, 0, 0, 1}), std::vector<std::uint32_t>(4, 0x000000));
    EXPECT_EQ(allocated, 1);
    drawn_in(3, 1, {0, 0, 0, 0});
    EXPECT_EQ(allocated, 2);
    // Both kept: rows of 2 and 3 pixels, 4 bytes each, padded to 4 bytes.
    EXPECT_EQ(shell::StandIn::release_idle(), 2u * 8u + 12u);
    drawn_in(2, 2, {0, 0, 0, 0});
    EXPECT_EQ(allocated, 3);
    EXPECT_EQ(shell::StandIn::release_idle(), 2u * 8u);
    EXPECT_EQ(shell::StandIn::release_idle(), 0u); // nothing kept any more
}

TEST(StandIn, TakesTheHeapWhenTheMemoryGivenIsNotAPictureOfItsSize) {
    const shell::StandIn::Allocate cases[] = {
        [](int, int) { return static_cast<cairo_surface_t*>(nullptr); },
        [](int width, int height) { return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height); },
        [](int width, int) { return cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, 1); },
    };
    for (const auto& allocate : cases) {
        shell::StandIn::release_idle(); // or it would draw in the one before
        auto stand_in = shell::StandIn::blank(2, 2, allocate);
        ASSERT_TRUE(stand_in);
        ASSERT_TRUE(stand_in->draw(quad, {0, 0, 0, 0}));
        EXPECT_EQ(painted(*stand_in, 2, 2, 1),
                  (std::vector<std::uint32_t>{0xff0000, 0x00ff00, 0x0000ff, 0xc86428}));
    }
    shell::StandIn::release_idle();
}

} // namespace
