/*
 * Checks the geometry behind window picking and full-screen capture. window_candidates filters
 * desktop windows into candidates, visible_part clips one candidate to one monitor in logical
 * pixels, and frame_windows applies that clip to each candidate for one monitor.
 * fullscreen_frame_index chooses the monitor a full-screen capture uses. The helpers build
 * windows, frames and candidates that pass the rules by default, so each case changes only the
 * field it tests. Candidate lists keep the order of their input throughout.
 */
#include "capture/frames.h"

#include <gtest/gtest.h>

namespace glintra {
namespace {

// Passed as the program's own process id. A window carrying it is dropped, while the helpers give
// their windows pid 1000 so they are kept.
constexpr std::uint32_t own_pid = 4242;

// Builds a window that is known, not minimized, from a foreign pid and with both texts set, so
// only its rectangle can get it dropped.
DesktopWindow window(std::string title, ScreenRect rect) {
    DesktopWindow w;
    w.minimized = false;
    w.pid = 1000;
    w.title = std::move(title);
    w.app_name = "App";
    w.rect = rect;
    return w;
}

// Origin and size are physical pixels in desktop coordinates, and scale_factor divides them into
// logical pixels. The defaults give an unscaled, non-primary monitor.
CapturedFrame frame(int x, int y, int width, int height, double scale = 1.0, bool primary = false) {
    CapturedFrame f;
    f.x = x;
    f.y = y;
    f.width = width;
    f.height = height;
    f.scale_factor = scale;
    f.is_primary = primary;
    return f;
}

// The texts are fixed because clipping reads only the position and size.
WindowCandidate candidate(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
    return WindowCandidate{"t", "a", x, y, width, height};
}

// ---- which windows may be picked ----

struct CandidateCase {
    const char* rule;
    DesktopWindow window;
    // An empty expected value means the window must be dropped.
    std::optional<WindowCandidate> expected;
};

// Each case passes one window, so the result is either empty or a single candidate. Fields left
// out of a designated initializer are unknown. An unknown minimized state or rectangle drops the
// window, an unknown pid keeps it, and unknown texts become empty strings. The size cases put the
// minimum at 40 in each dimension, and negative positions are allowed.
TEST(WindowCandidates, EachRuleOnOneWindow) {
    const ScreenRect rect{100, 50, 800, 600};
    const WindowCandidate kept{"Editor", "App", 100, 50, 800, 600};
    const std::vector<CandidateCase> cases = {
        {"an ordinary window is kept with its texts and rectangle",
         {.minimized = false, .pid = 1000, .title = "Editor", .app_name = "App", .rect = rect},
         kept},
        {"minimized",
         {.minimized = true, .pid = 1000, .title = "Editor", .app_name = "App", .rect = rect},
         std::nullopt},
        {"state unknown", {.pid = 1000, .title = "Editor", .app_name = "App", .rect = rect}, std::nullopt},
        {"the program's own process",
         {.minimized = false, .pid = own_pid, .title = "Editor", .app_name = "App", .rect = rect},
         std::nullopt},
        {"process unknown stays",
         {.minimized = false, .title = "Editor", .app_name = "App", .rect = rect},
         kept},
        {"rectangle unknown",
         {.minimized = false, .pid = 1000, .title = "Editor", .app_name = "App"},
         std::nullopt},
        {"title unknown becomes empty",
         {.minimized = false, .pid = 1000, .app_name = "App", .rect = rect},
         WindowCandidate{"", "App", 100, 50, 800, 600}},
        {"application unknown becomes empty",
         {.minimized = false, .pid = 1000, .title = "Editor", .rect = rect},
         WindowCandidate{"Editor", "", 100, 50, 800, 600}},
        {"39 wide is never a candidate",
         {.minimized = false, .pid = 1000, .title = "Editor", .rect = ScreenRect{0, 0, 39, 500}},
         std::nullopt},
        {"39 high is never a candidate",
         {.minimized = false, .pid = 1000, .title = "Editor", .rect = ScreenRect{0, 0, 500, 39}},
         std::nullopt},
        {"40 × 40 is a candidate",
         {.minimized = false,
          .pid = 1000,
          .title = "Editor",
          .app_name = "App",
          .rect = ScreenRect{-20, -30, 40, 40}},
         WindowCandidate{"Editor", "App", -20, -30, 40, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        const auto got = window_candidates({c.window}, own_pid);
        if (c.expected) {
            // This assertion is fatal, so a missing candidate ends the test before got[0] is read.
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], *c.expected);
        } else {
            EXPECT_TRUE(got.empty());
        }
    }
}

// Three dropped windows sit between the kept ones. The survivors must come out as top, middle,
// bottom, with no reordering by position.
TEST(WindowCandidates, KeepTheFacilityOrderAmongDroppedWindows) {
    DesktopWindow minimized = window("minimized", {0, 0, 300, 300});
    minimized.minimized = true;
    // It is full-screen sized, so only the pid rule can drop it.
    DesktopWindow own = window("own overlay", {0, 0, 1920, 1080});
    own.pid = own_pid;
    const std::vector<DesktopWindow> windows = {
        window("top", {0, 0, 300, 300}),      minimized,
        window("middle", {10, 10, 300, 300}), own,
        window("tiny", {0, 0, 39, 500}),      window("bottom", {20, 20, 300, 300}),
    };
    const auto got = window_candidates(windows, own_pid);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].title, "top");
    EXPECT_EQ(got[1].title, "middle");
    EXPECT_EQ(got[2].title, "bottom");
}

// ---- a window's visible part on a monitor ----

struct ClipCase {
    const char* name;
    CapturedFrame monitor;
    WindowCandidate window;
    // Empty when too little of the window shows on the monitor.
    std::optional<LogicalRect> expected;
};

// Positions are taken relative to the monitor's origin and divided by its scale. For example, on
// the monitor at x 1920, a window at 1800 that is 400 wide spans 1800 to 2200, so 280 columns show
// from x 0. The left-edge cases put the minimum visible extent between 10 and 20 logical pixels. A
// window at -90 that is 100 wide shows 10 columns and is dropped; at -80 it shows 20 and is kept
// with width 20.
TEST(VisiblePart, ClipsToTheMonitorInLogicalPixels) {
    const std::vector<ClipCase> cases = {
        {"scale 2 halves position and size", frame(0, 0, 2560, 1440, 2.0), candidate(100, 200, 400, 300),
         LogicalRect{50, 100, 200, 150}},
        {"10 visible columns on the left edge are too few", frame(0, 0, 1920, 1080),
         candidate(-90, 10, 100, 500), std::nullopt},
        {"20 visible columns on the left edge are enough", frame(0, 0, 1920, 1080),
         candidate(-80, 10, 100, 500), LogicalRect{0, 10, 20, 500}},
        {"clipped at the right edge", frame(0, 0, 1920, 1080), candidate(1800, 100, 400, 300),
         LogicalRect{1800, 100, 120, 300}},
        {"relative to a monitor that does not start at 0", frame(1920, 0, 1920, 1080),
         candidate(1800, 100, 400, 300), LogicalRect{0, 100, 280, 300}},
        {"monitor left of the origin", frame(-1280, 0, 1280, 1024), candidate(-1000, 500, 300, 200),
         LogicalRect{280, 500, 300, 200}},
        {"10 visible rows at the bottom are too few", frame(0, 0, 1920, 1080), candidate(100, 1070, 500, 300),
         std::nullopt},
        {"larger than the monitor covers it exactly", frame(0, 0, 1920, 1080),
         candidate(-50, -50, 3000, 2000), LogicalRect{0, 0, 1920, 1080}},
        {"wholly on another monitor", frame(0, 0, 1920, 1080), candidate(2000, 100, 400, 300), std::nullopt},
        {"wholly above the monitor", frame(0, 1080, 1920, 1080), candidate(0, 0, 400, 300), std::nullopt},
        {"a zero scale factor gives no number and no window", frame(0, 0, 1920, 1080, 0.0),
         candidate(100, 100, 400, 300), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = visible_part(c.window, c.monitor);
        // The presence of a result is compared first, so a missing or surplus result is reported
        // instead of dereferencing an empty optional.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.expected);
        }
    }
}

// The expected width is written as the converted right edge minus the converted left edge, 401 /
// 1.5 − 100 / 1.5. EXPECT_DOUBLE_EQ tolerates only a few units in the last place. The 31 rows come
// to 20.67 logical pixels, which is enough to be kept.
TEST(VisiblePart, KeepsFractionsAtNonIntegerScale) {
    // 1.5 is a common fractional scale; positions must not be rounded to whole logical pixels, or
    // the pick box drifts from the window by up to one logical pixel per edge.
    const auto got = visible_part(candidate(100, 0, 301, 31), frame(0, 0, 2880, 1620, 1.5));
    ASSERT_TRUE(got);
    EXPECT_DOUBLE_EQ(got->x, 100 / 1.5);
    EXPECT_DOUBLE_EQ(got->y, 0.0);
    EXPECT_DOUBLE_EQ(got->w, 401 / 1.5 - 100 / 1.5);
    EXPECT_DOUBLE_EQ(got->h, 31 / 1.5);
    // 29 rows are 19.33 logical pixels: below the limit.
    EXPECT_FALSE(visible_part(candidate(100, 0, 301, 29), frame(0, 0, 2880, 1620, 1.5)));
}

// The spanning window covers 1720 to 2320. On the left monitor 200 columns show, at x 1720. The
// right monitor has origin 1920 and scale 2, so 400 physical columns show: x is 0 and w is 200, y
// 100 becomes 50, and height 400 becomes 200. The right-only window gets x (2000 − 1920) / 2 = 40.
// Each list skips candidates not visible on its monitor and carries their texts through.
TEST(FrameWindows, EveryCandidateOnEveryMonitorInCandidateOrder) {
    const CapturedFrame left = frame(0, 0, 1920, 1080);
    const CapturedFrame right = frame(1920, 0, 2560, 1440, 2.0);
    const std::vector<WindowCandidate> candidates = {
        {"spanning", "Term", 1720, 100, 600, 400}, // 200 px on the left, 400 px (200 logical) on the right
        {"left only", "Edit", 10, 20, 300, 200},
        {"right only", "View", 2000, 40, 800, 600},
    };

    const auto on_left = frame_windows(candidates, left);
    ASSERT_EQ(on_left.size(), 2u);
    EXPECT_EQ(on_left[0].title, "spanning");
    EXPECT_EQ(on_left[0].app_name, "Term");
    EXPECT_EQ(on_left[0].x, 1720);
    EXPECT_EQ(on_left[0].w, 200);
    EXPECT_EQ(on_left[1].title, "left only");
    EXPECT_EQ(on_left[1].x, 10);
    EXPECT_EQ(on_left[1].y, 20);

    const auto on_right = frame_windows(candidates, right);
    ASSERT_EQ(on_right.size(), 2u);
    EXPECT_EQ(on_right[0].title, "spanning");
    EXPECT_EQ(on_right[0].x, 0);
    EXPECT_EQ(on_right[0].y, 50);
    EXPECT_EQ(on_right[0].w, 200);
    EXPECT_EQ(on_right[0].h, 200);
    EXPECT_EQ(on_right[1].title, "right only");
    EXPECT_EQ(on_right[1].x, 40);
    EXPECT_EQ(on_right[1].y, 20);
    EXPECT_EQ(on_right[1].w, 400);
    EXPECT_EQ(on_right[1].h, 300);
}

// ---- the monitor of a full-screen capture ----

struct PointerCase {
    const char* name;
    std::vector<CapturedFrame> frames;
    std::optional<PointerPosition> pointer;
    // The index into frames that must be chosen.
    std::size_t expected;
};

// The first monitor containing the pointer wins, then the first primary, then index 0. Containment
// is half-open: a left or top edge is inside and a right or bottom edge is outside. So x 1920
// belongs to the second monitor and y 1080 to neither. Coordinates are fractional, so 1919.5 still
// lies on the first monitor.
TEST(FullscreenFrame, PointerThenPrimaryThenFirst) {
    // Two side-by-side 1920 × 1080 monitors whose primary flags each case sets. This keeps a
    // fallback to the primary distinct from finding the pointer.
    const auto pair = [](bool first_primary, bool second_primary) {
        return std::vector<CapturedFrame>{frame(0, 0, 1920, 1080, 1.0, first_primary),
                                          frame(1920, 0, 1920, 1080, 1.0, second_primary)};
    };
    const std::vector<PointerCase> cases = {
        {"x = 1920 is the second monitor's left edge", pair(true, false), PointerPosition{1920, 500}, 1},
        {"x = 1919.5 is still the first monitor", pair(false, true), PointerPosition{1919.5, 500}, 0},
        {"the top-left corner is inside", pair(false, true), PointerPosition{0, 0}, 0},
        {"the bottom edge is outside", pair(false, true), PointerPosition{100, 1080}, 1},
        {"right of every monitor takes the primary", pair(false, true), PointerPosition{3840, 10}, 1},
        {"outside and no primary takes the first", pair(false, false), PointerPosition{-1, 10}, 0},
        {"no pointer takes the primary", pair(false, true), std::nullopt, 1},
        {"no pointer and no primary takes the first", pair(false, false), std::nullopt, 0},
        {"two primaries: the first of them",
         {frame(0, 0, 800, 600), frame(800, 0, 800, 600, 1.0, true), frame(1600, 0, 800, 600, 1.0, true)},
         std::nullopt,
         1},
        {"mirrored monitors: the first that contains the pointer",
         {frame(0, 0, 1920, 1080), frame(0, 0, 1920, 1080, 1.0, true)},
         PointerPosition{5, 5},
         0},
        {"a monitor left of the origin",
         {frame(0, 0, 1920, 1080, 1.0, true), frame(-1280, 0, 1280, 1024)},
         PointerPosition{-0.5, 1023.5},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = fullscreen_frame_index(c.frames, c.pointer);
        // On failure the error text is printed, not just a false result.
        ASSERT_TRUE(got) << app_error_text(got.error());
        EXPECT_EQ(*got, c.expected);
    }
}

// An empty monitor list is an error even when a pointer is given.
TEST(FullscreenFrame, NoFrameIsAnError) {
    const auto got = fullscreen_frame_index({}, PointerPosition{0, 0});
    ASSERT_FALSE(got);
    EXPECT_EQ(app_error_text(got.error()), "No monitor to capture");
}

} // namespace
} // namespace glintra
