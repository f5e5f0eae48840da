/*
 * Tests the command layer: parsing of the capture mode and delay arguments, and the frame and pin
 * lookups that read a shared CaptureState. Each test builds its own CaptureState, fills its locked
 * maps directly, then checks the JSON or the error a command returns. Errors are compared by exact
 * text, so the parsers' wording is part of what is checked. Two tests poison a lock by throwing
 * while its guard is alive, then check what later calls report.
 */
#include "app/command_args.h"
#include "app/commands.h"
#include "rgba_test_support.h"

#include <gtest/gtest.h>

namespace glintra {
namespace {

using shell::Json;

// Matching is case sensitive, so "Area" fails, and an object whose only key is a mode name with a
// null value also selects that mode.
TEST(CommandArguments, CaptureModeTakesTheThreeNamesExactly) {
    struct Case {
        Json value;
        std::optional<CaptureMode> mode;
        std::string error;
    } cases[] = {
        {"area", CaptureMode::Area, ""},
        {"fullscreen", CaptureMode::Fullscreen, ""},
        {"window", CaptureMode::Window, ""},
        {Json::parse(R"({"window": null})"), CaptureMode::Window, ""},
        {"Area", std::nullopt, "unknown variant `Area`, expected one of `area`, `fullscreen`, `window`"},
        {5, std::nullopt, "invalid type: integer `5`, expected enum CaptureMode"},
    };
    for (const auto& c : cases) {
        auto mode = parse_capture_mode(c.value);
        if (c.mode) {
            // The loop hides which case failed, so the input and the parser's error are printed
            // with the failure.
            ASSERT_TRUE(mode) << c.value.dump() << ": " << mode.error().text;
            EXPECT_EQ(*mode, *c.mode);
        } else {
            ASSERT_FALSE(mode) << c.value.dump();
            EXPECT_EQ(mode.error().text, c.error);
        }
    }
}

// A missing pointer and a JSON null both mean zero seconds; only whole numbers from 0 to 255 pass,
// with 300 and -1 failing on range and 2.5 and "3" failing on type.
TEST(CommandArguments, DelayIsAnOptionalByteOfSeconds) {
    EXPECT_EQ(parse_delay_seconds(nullptr).value(), 0);
    Json null_value = nullptr, three = 3, max = 255, big = 300, negative = -1, fraction = 2.5, text = "3";
    EXPECT_EQ(parse_delay_seconds(&null_value).value(), 0);
    EXPECT_EQ(parse_delay_seconds(&three).value(), 3);
    EXPECT_EQ(parse_delay_seconds(&max).value(), 255);
    EXPECT_EQ(parse_delay_seconds(&big).error().text, "invalid value: integer `300`, expected u8");
    EXPECT_EQ(parse_delay_seconds(&negative).error().text, "invalid value: integer `-1`, expected u8");
    EXPECT_EQ(parse_delay_seconds(&fraction).error().text, "invalid type: floating point `2.5`, expected u8");
    EXPECT_EQ(parse_delay_seconds(&text).error().text, "invalid type: string \"3\", expected u8");
}

// store replaces any frame under the same label while holding the frames lock; info passes default
// settings through the callback that frame_info takes.
class FrameInfoTest : public ::testing::Test {
  protected:
    void store(const std::string& label, CapturedFrame frame) {
        (**state.frames.lock())[label] = std::move(frame);
    }
    Result<nlohmann::ordered_json> info(const std::string& label) {
        return frame_info(state, label, [] { return default_settings(); });
    }
    CaptureState state;
};

TEST_F(FrameInfoTest, ScaleIsImagePixelsPerLogicalPixel) {
    CapturedFrame frame;
    frame.image = SharedRgba{2560, 1440, nullptr};
    frame.width = 2560, frame.height = 1440, frame.scale_factor = 2.0, frame.is_primary = true;
    frame.windows = {WindowInfo{"Terminal", "xterm", 50, 100, 200, 150}};
    store("overlay-1", frame);
    **state.mode.lock() = "window";

    // logicalW is width over the frame's scale, 2560 / 2.0 = 1280, and scaleFactor is image width
    // over that, 2560 / 1280 = 2.0.
    auto json = info("overlay-1");
    ASSERT_TRUE(json);
    std::string expected_start =
        R"({"imageUrl":"frame/overlay-1","imageW":2560,"imageH":1440,"scaleFactor":2.0,"logicalW":1280.0,)"
        R"("logicalH":720.0,"isPrimary":true,"mode":"window",)"
        R"("windows":[{"title":"Terminal","appName":"xterm","x":50.0,"y":100.0,"w":200.0,"h":150.0}],"settings":{"hotkeyArea":)";
    // Only the prefix is compared because the settings object follows; keys keep insertion order
    // since the result is ordered_json.
    EXPECT_EQ(json->dump().substr(0, expected_start.size()), expected_start);

    // The ratio of image to logical width counts, not the frame's own scale.
    frame.image = SharedRgba{3840, 2160, nullptr};
    // Logical width is 1920 / 1.0 = 1920, so scaleFactor is 3840 / 1920 = 2.0 despite the frame's
    // own 1.0.
    frame.width = 1920, frame.height = 1080, frame.scale_factor = 1.0;
    store("overlay-0", frame);
    EXPECT_EQ((*info("overlay-0"))["scaleFactor"].get<double>(), 2.0);

    // Zero width gives zero logical width, and the answer falls back to 1.0 instead of dividing by
    // it.
    frame.width = 0;
    store("overlay-2", frame);
    EXPECT_EQ((*info("overlay-2"))["scaleFactor"].get<double>(), 1.0);
}

TEST_F(FrameInfoTest, FailsWithoutAFrameOrWithAPoisonedLock) {
    EXPECT_EQ(app_error_text(info("settings").error()), "No frame for this window");
    // Throwing while the guard lives poisons the frames lock, so the next lookup reports that
    // instead of a missing frame.
    try {
        auto guard = state.frames.lock();
        throw std::runtime_error("died");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(app_error_text(info("overlay-0").error()), "Frame lock poisoned");
}

TEST(PinInfo, NamesThePinsPathAndSize) {
    CaptureState state;
    (**state.pins.lock())["pin-1"] = SharedRgba{300, 200, nullptr};
    // The URL is "pin/" plus the id, and the size comes from the stored image.
    EXPECT_EQ(pin_info(state, "pin-1")->dump(), R"({"imageUrl":"pin/pin-1","width":300,"height":200})");
    EXPECT_EQ(app_error_text(pin_info(state, "pin-2").error()), "Pin not found");
}

TEST(ClosePin, ForgetsTheImageAndAnswersWhatClosingTheWindowGives) {
    CaptureState state;
    (**state.pins.lock())["pin-1"] = shared(RgbaBuffer{2, 2, std::vector<std::uint8_t>(16, 7)});
    int closes = 0;
    // The first call succeeds and later ones fail, like a shell whose window is already gone.
    auto close_window = [&]() -> shell::Result<void> {
        if (++closes > 1)
            return shell::fail("window `pin-1` not found");
        return {};
    };
    EXPECT_TRUE(close_pin(state, "pin-1", close_window));
    EXPECT_EQ(app_error_text(pin_info(state, "pin-1").error()), "Pin not found");
    // The second call finds no entry, asks for the window again and answers what the shell says.
    auto again = close_pin(state, "pin-1", close_window);
    ASSERT_FALSE(again);
    EXPECT_EQ(app_error_text(again.error()), "window `pin-1` not found");
    EXPECT_EQ(closes, 2);
}

TEST(ClosePin, APoisonedMapKeepsItsEntryButTheWindowStillCloses) {
    CaptureState state;
    (**state.pins.lock())["pin-1"] = SharedRgba{};
    // Poisoning leaves the entry in place; close_pin still asks for the window to close and
    // succeeds, while pin_info reports the poisoned lock.
    try {
        auto guard = state.pins.lock();
        throw std::runtime_error("died");
    } catch (const std::runtime_error&) {
    }
    bool closed = false;
    EXPECT_TRUE(close_pin(state, "pin-1", [&]() -> shell::Result<void> {
        closed = true;
        return {};
    }));
    EXPECT_TRUE(closed);
    EXPECT_EQ(app_error_text(pin_info(state, "pin-1").error()), "Pin lock poisoned");
}

} // namespace
} // namespace glintra
