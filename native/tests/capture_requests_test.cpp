/*
 * Checks how the capture mode is picked from command-line words and what reset_capture_state
 * clears. A reset empties the captured frames and clears the busy flag but keeps the mode and the
 * pins. It still clears the flag when the frames lock is poisoned.
 */
#include "app/requests.h"
#include "rgba_test_support.h"

#include <gtest/gtest.h>

namespace glintra {
namespace {

// Only the word right after the first exact --capture token counts. Lowercase window or fullscreen
// select those modes. Any other word, or no word, means Area. Without that exact token there is no
// mode at all.
TEST(CaptureArgs, TheWordAfterTheFirstCaptureFlagNamesTheMode) {
    using V = std::vector<std::string>;
    struct Case {
        V args;
        std::optional<CaptureMode> mode;
    } cases[] = {
        {{"glintra", "--capture"}, CaptureMode::Area},
        {{"glintra", "--capture", "window"}, CaptureMode::Window},
        {{"glintra", "--capture", "fullscreen"}, CaptureMode::Fullscreen},
        {{"glintra", "--capture", "Fullscreen"}, CaptureMode::Area},
        {{"a", "--capture", "--capture", "window"}, CaptureMode::Area},
        {{"glintra", "--capture", "area", "--capture", "window"}, CaptureMode::Area},
        {{}, std::nullopt},
        {{"--captures"}, std::nullopt},
        {{"--capture=window"}, std::nullopt},
        {{"glintra", "window"}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(capture_mode_from_args(c.args), c.mode) << ::testing::PrintToString(c.args);
    }
}

TEST(CaptureState, ResetDropsTheFramesAndTheFlagButKeepsModeAndPins) {
    CaptureState state;
    **state.mode.lock() = "window";
    (**state.frames.lock())["overlay-0"] = CapturedFrame{};
    (**state.pins.lock())["pin-1"] = shared(RgbaBuffer{1, 1, {1, 2, 3, 4}});
    state.busy = true;

    reset_capture_state(state);

    EXPECT_FALSE(state.busy);
    EXPECT_TRUE((*state.frames.lock())->empty());
    EXPECT_EQ(**state.mode.lock(), "window");
    EXPECT_EQ((*state.pins.lock())->size(), 1u);
}

TEST(CaptureState, ResetWithPoisonedFramesStillClearsTheFlag) {
    CaptureState state;
    (**state.frames.lock())["overlay-0"] = CapturedFrame{};
    // The guard is still held while the exception unwinds, which leaves frames poisoned, as the
    // check after the reset expects.
    try {
        auto guard = state.frames.lock();
        throw std::runtime_error("capture thread died");
    } catch (const std::runtime_error&) {
    }
    state.busy = true;

    reset_capture_state(state);

    EXPECT_FALSE(state.busy);
    EXPECT_TRUE(state.frames.is_poisoned());
}

} // namespace
} // namespace glintra
