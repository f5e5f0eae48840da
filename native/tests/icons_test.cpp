// The compiled-in icons: the bytes the program hands to the window and the tray must be the committed
// drawings, at the sizes and in the layouts the shell expects.
#include "app/icons.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using Rgba = std::array<int, 4>;

Rgba window_pixel(int x, int y) {
    auto icon = glintra::window_icon_rgba();
    const std::size_t at = (static_cast<std::size_t>(y) * 32 + x) * 4;
    return {icon[at], icon[at + 1], icon[at + 2], icon[at + 3]};
}

// Within `tolerance` per channel: antialiasing and the gradient's steps move colours a little.
void expect_near(const Rgba& actual, const Rgba& expected, int tolerance) {
    for (int c = 0; c < 4; ++c) {
        EXPECT_LE(std::abs(actual[c] - expected[c]), tolerance)
            << "channel " << c << ": " << actual[c] << " vs " << expected[c];
    }
}

TEST(WindowIcon, Is32By32RgbaRowsTopToBottom) {
    EXPECT_EQ(glintra::window_icon_rgba().size(), 32u * 32u * 4u);
    struct Probe {
        const char* what;
        int x, y;
        Rgba colour;
        int tolerance;
    };
    // Rows top to bottom: the violet shades from #8F3FF5 at the top edge to #721DDC at the bottom one;
    // a row order flipped, or BGRA instead of RGBA, fails here.
    const Probe probes[] = {
        {"rounded-off corner", 0, 0, {0, 0, 0, 0}, 0},
        {"top edge", 16, 2, {0x8f, 0x3f, 0xf5, 255}, 6},
        {"bottom edge", 16, 29, {0x72, 0x1d, 0xdc, 255}, 6},
        {"top-left bracket's corner", 7, 7, {255, 255, 255, 255}, 12},
        {"bottom-right bracket's corner", 24, 24, {255, 255, 255, 255}, 12},
        {"bolt's middle", 16, 16, {255, 255, 255, 255}, 40},
    };
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.what);
        expect_near(window_pixel(probe.x, probe.y), probe.colour, probe.tolerance);
    }
}

TEST(TrayIcon, IsTheCommittedPngByteForByte) {
    const auto png = test_support::read_file_bytes(std::filesystem::path(GLINTRA_ICONS_DIR) / "tray.png");
    auto embedded = glintra::tray_icon_png();
    ASSERT_FALSE(png.empty());
    EXPECT_TRUE(std::equal(embedded.begin(), embedded.end(), png.begin(), png.end()));
}

TEST(TrayIcon, TheSymbolicIconIsTheCommittedSvgByteForByte) {
    const auto svg =
        test_support::read_file_bytes(std::filesystem::path(GLINTRA_ICONS_DIR) / "tray-symbolic.svg");
    auto embedded = glintra::tray_symbolic_svg();
    ASSERT_FALSE(svg.empty());
    EXPECT_TRUE(std::equal(embedded.begin(), embedded.end(), svg.begin(), svg.end()));
}

TEST(TrayIcon, Is64By64EightBitRgba) {
    auto png = glintra::tray_icon_png();
    ASSERT_GE(png.size(), 33u);
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    auto be32 = [&](std::size_t at) {
        return png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    };
    EXPECT_EQ(be32(16), 64);
    EXPECT_EQ(be32(20), 64);
    EXPECT_EQ(png[24], 8); // bits per channel
    EXPECT_EQ(png[25], 6); // colour type: RGBA
}

} // namespace
