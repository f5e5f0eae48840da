#include "app/routine.h"
#include "rgba_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace glintra {
namespace {

MonitorInfo monitor(std::string name, ScreenRect rect, double scale = 1.0, bool primary = false) {
    return MonitorInfo{std::move(name), rect, scale, primary};
}

// A screen whose monitor listing can change from one call to the next (a monitor unplugged between
// the routine's listing and a capture thread's), and whose failures can be chosen.
class FakeScreen : public ScreenSource {
  public:
    // The answer to the n-th call of list_monitors (counted from 0); the last one repeats.
    std::vector<Result<std::vector<MonitorInfo>>> listings;
    std::function<Result<SharedRgba>(const MonitorInfo&)> pixels =
        [](const MonitorInfo& m) -> Result<SharedRgba> {
        // Each pixel's red byte names the monitor's left edge, so a frame taken from the wrong
        // monitor shows.
        const std::size_t bytes = std::size_t{m.rect.width} * m.rect.height * 4;
        return shared(RgbaBuffer{m.rect.width, m.rect.height,
                                 std::vector<std::uint8_t>(bytes, std::uint8_t(m.rect.x))});
    };
    std::vector<std::string> captured; // the names of the monitors whose pixels were asked for

    Result<std::vector<MonitorInfo>> list_monitors() override {
        const std::size_t call = calls_++;
        return listings.at(std::min(call, listings.size() - 1));
    }
    Result<SharedRgba> capture_monitor(const MonitorInfo& m) override {
        {
            std::lock_guard lock(mutex_);
            captured.push_back(m.name);
        }
        return pixels(m);
    }
    Result<std::vector<DesktopWindow>> list_windows() override { return std::vector<DesktopWindow>{}; }

  private:
    std::atomic<std::size_t> calls_ = 0;
    std::mutex mutex_;
};

const std::vector<MonitorInfo> two_monitors = {
    monitor("left", {0, 0, 4, 3}, 1.0, false),
    monitor("right", {4, -2, 6, 2}, 2.0, true),
};

TEST(CaptureMonitor, TakesTheIndexedMonitorOfAFreshListing) {
    FakeScreen screen;
    // The first listing is the routine's own; a thread lists again and must use its own answer.
    screen.listings = {two_monitors, std::vector{two_monitors[1], two_monitors[0]}};
    ASSERT_TRUE(screen.list_monitors());

    auto frame = capture_monitor(screen, 1);
    ASSERT_TRUE(frame) << app_error_text(frame.error());
    EXPECT_EQ(screen.captured, std::vector<std::string>{"left"});
    EXPECT_EQ((std::tuple{frame->x, frame->y, frame->width, frame->height}), (std::tuple{0, 0, 4, 3}));
    EXPECT_EQ(frame->scale_factor, 1.0);
    EXPECT_FALSE(frame->is_primary);
    EXPECT_TRUE(frame->windows.empty());
    EXPECT_EQ(frame->image.width, 4u);
    EXPECT_EQ(frame->image.height, 3u);
    EXPECT_EQ(owned(frame->image).pixels, std::vector<std::uint8_t>(4 * 3 * 4, 0));
}

TEST(CaptureMonitor, KeepsTheMonitorsPlaceScaleAndPrimaryFlag) {
    FakeScreen screen;
    screen.listings = {two_monitors};
    auto frame = capture_monitor(screen, 1);
    ASSERT_TRUE(frame) << app_error_text(frame.error());
    EXPECT_EQ((std::tuple{frame->x, frame->y, frame->width, frame->height}), (std::tuple{4, -2, 6, 2}));
    EXPECT_EQ(frame->scale_factor, 2.0);
    EXPECT_TRUE(frame->is_primary);
    EXPECT_EQ(owned(frame->image).pixels, std::vector<std::uint8_t>(6 * 2 * 4, 4));
}

TEST(CaptureMonitor, FailsWithTheFacilityTextOrTheDisappearedMonitor) {
    struct Case {
        const char* what;
        std::vector<Result<std::vector<MonitorInfo>>> listings;
        std::size_t index;
        bool pixels_fail;
        std::string error;
    } cases[] = {
        {"monitor unplugged after the first listing",
         {two_monitors, std::vector{two_monitors[0]}},
         1,
         false,
         "Monitor disappeared during capture"},
        {"every monitor gone",
         {two_monitors, std::vector<MonitorInfo>{}},
         0,
         false,
         "Monitor disappeared during capture"},
        {"index past the end from the start", {two_monitors}, 2, false, "Monitor disappeared during capture"},
        {"listing fails in the thread",
         {two_monitors, fail("RandR GetMonitors failed: connection lost")},
         0,
         false,
         "RandR GetMonitors failed: connection lost"},
        {"pixels cannot be read", {two_monitors}, 0, true, "GetImage failed: BadMatch"},
    };
    for (const auto& c : cases) {
        FakeScreen screen;
        screen.listings = c.listings;
        if (c.pixels_fail) {
            screen.pixels = [](const MonitorInfo&) -> Result<SharedRgba> {
                return fail("GetImage failed: BadMatch");
            };
        }
        // The routine's own listing comes first, as in a capture.
        ASSERT_TRUE(screen.list_monitors()) << c.what;

        auto frame = capture_monitor(screen, c.index);
        ASSERT_FALSE(frame) << c.what;
        EXPECT_EQ(app_error_text(frame.error()), c.error) << c.what;
        // A monitor that is gone is never asked for its pixels.
        if (!c.pixels_fail) {
            EXPECT_TRUE(screen.captured.empty()) << c.what;
        }
    }
}

} // namespace
} // namespace glintra
