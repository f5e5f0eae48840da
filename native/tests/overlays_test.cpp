#include "overlay/overlays.h"

#include <gtest/gtest.h>

namespace glintra {
namespace {

CapturedFrame frame_at(int x, int y, int width, int height, double scale) {
    CapturedFrame f;
    f.x = x, f.y = y, f.width = width, f.height = height, f.scale_factor = scale;
    return f;
}

TEST(OverlayPlacements, FollowTheLabelsInPhysicalPixelsAndSkipLabelsWithoutAFrame) {
    std::map<std::string, CapturedFrame> frames = {
        {"overlay-0", frame_at(0, 0, 1920, 1080, 1.0)},
        {"overlay-1", frame_at(1920, 0, 2560, 1440, 2.0)},
    };
    auto placements = collect_overlay_placements({"overlay-1", "overlay-7", "overlay-0"}, frames);
    // Nothing is scaled: a scale-2 monitor keeps its physical rectangle.
    std::vector<OverlayPlacement> expected = {
        {"overlay-1", 1920, 0, 2560, 1440, 2.0},
        {"overlay-0", 0, 0, 1920, 1080, 1.0},
    };
    EXPECT_EQ(placements, expected);
    EXPECT_TRUE(collect_overlay_placements({}, frames).empty());
}

// What an overlay window is on the desktop (titled "Glintra", above every window, on every workspace,
// out of the taskbar, without the program's icon) is checked there, on a real window manager:
// tests/e2e/test_monitors.py, assert_overlays_on_their_monitors.

} // namespace
} // namespace glintra
