/*
 * Tests the end of a capture. parse_finish_args reads the request header that names the selection
 * and the action, and selection_pixels turns a CSS rectangle into pixel bounds on a frame.
 * take_selection crops the frame or uses an annotated PNG instead. end_capture_for_action joins
 * these steps: it closes the overlays, drops the frames and clears busy, and only then names the
 * action. TakeSelectionTest and EndCaptureTest seed a CaptureState with frames stored under
 * overlay labels, and LogRecorder captures log lines so a warning can be checked. The last test
 * covers the pin window's attributes and how its coordinates are truncated and clamped.
 */
#include "app/finish.h"
#include "output/codec.h"
#include "overlay/pins.h"
#include "rgba_test_support.h"
#include "shell/log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace glintra {
namespace {

TEST(FinishArgs, AcceptsBothFormsInAnyKeyOrder) {
    // rect may be an object or a four-element array. Keys may come in any order, unknown keys are
    // ignored, and white space around the header and numbers written with an exponent are allowed.
    const char* accepted[] = {
        R"({"rect":{"x":10,"y":20,"w":100,"h":50},"action":"copy"})",
        R"({"action":"copy","rect":{"h":50,"w":100,"y":20,"x":10}})",
        R"([[10,20,100,50],"copy"])",
        R"({"rect":[10,20,100,50],"action":"copy","extra":[1,2]})",
        " \t{ \"rect\" : [1e1, 2.0E1, 100, 50] , \"action\" : \"copy\" } ",
    };
    for (const char* header : accepted) {
        auto args = parse_finish_args(header);
        ASSERT_TRUE(args) << header;
        EXPECT_EQ(args->action, "copy");
        EXPECT_EQ(args->rect.x, 10);
        EXPECT_EQ(args->rect.y, 20);
        EXPECT_EQ(args->rect.w, 100);
        EXPECT_EQ(args->rect.h, 50);
    }
}

TEST(FinishArgs, RefusesEverythingElseWithOneText) {
    // Every refusal gives the same text. The causes are a missing field, duplicate keys, a
    // trailing comma or trailing text, wrong types or null, too few elements, a missing action,
    // non-ASCII bytes in the action, a trailing newline and an empty header.
    const std::string refused[] = {
        R"({"rect":{"x":1,"y":2,"w":3},"action":"copy"})",
        R"({"rect":[1,2,3,4],"rect":[1,2,3,4],"action":"copy"})",
        R"({"rect":{"x":1,"x":1,"y":2,"w":3,"h":4},"action":"copy"})",
        R"({"rect":[1,2,3,4],"action":"copy",})",
        R"({"rect":[1,2,3,4],"action":"copy"} x)",
        R"({"rect":["1",2,3,4],"action":"copy"})",
        R"({"rect":[1,2,3,null],"action":"copy"})",
        R"({"rect":[1,2,3],"action":"copy"})",
        R"({"rect":[1,2,3,4],"action":7})",
        R"([[1,2,3,4]])",
        std::string(R"({"rect":[1,2,3,4],"action":"c)") + "\xC3\xA9" + R"("})",
        std::string(R"({"rect":[1,2,3,4],"action":"copy"})") + "\n",
        "",
    };
    for (const auto& header : refused) {
        auto args = parse_finish_args(header);
        ASSERT_FALSE(args) << header;
        EXPECT_EQ(app_error_text(args.error()), "Missing capture arguments") << header;
    }
}

// The frame is width wide while its image is image_w pixels wide; the cases below rely on the
// ratio of the two as the scale from CSS to image pixels.
CapturedFrame frame(std::uint32_t image_w, std::uint32_t image_h, int width, double scale) {
    CapturedFrame f;
    f.image.width = image_w;
    f.image.height = image_h;
    f.width = width;
    f.height = static_cast<int>(image_h);
    f.scale_factor = scale;
    return f;
}

TEST(SelectionPixels, ScalesRoundsAndClampsEachEdge) {
    // Worked example at s = 2: the left edge 10.25 becomes 20.5 and rounds to 21, and the right
    // edge 110.75 becomes 221.5 and rounds to 222, so the width is 201. Edges outside the image
    // are clamped, and a rectangle with no pixel left is refused.
    struct Case {
        CssRect rect;
        CapturedFrame frame;
        std::optional<PixelRect> pixels;
    } cases[] = {
        {{10.25, 0, 100.5, 10}, frame(2000, 100, 1000, 1.0), PixelRect{21, 0, 201, 20}}, // s = 2
        {{-20, -20, 30, 30}, frame(100, 100, 100, 1.0), PixelRect{0, 0, 10, 10}},
        {{5, 5, 0.4, 10}, frame(100, 100, 100, 1.0), std::nullopt},
        {{100, 5, 10, 10}, frame(100, 100, 100, 1.0), std::nullopt},
        {{0, 0, 10, 10}, frame(100, 100, 0, 1.0), PixelRect{0, 0, 10, 10}},   // width 0: s = 1
        {{0.5, 0.5, 1, 1}, frame(100, 100, 100, 1.0), PixelRect{1, 1, 1, 1}}, // halves away from zero
    };
    for (const auto& c : cases) {
        auto pixels = selection_pixels(c.rect, c.frame);
        if (c.pixels) {
            ASSERT_TRUE(pixels);
            EXPECT_EQ(*pixels, *c.pixels);
        } else {
            ASSERT_FALSE(pixels);
            EXPECT_EQ(app_error_text(pixels.error()), "Selection is empty");
        }
    }
}

class TakeSelectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CapturedFrame f;
        // A four by three frame whose pixel at index i has grey value i, from 0 to 11, so a crop
        // can be checked pixel by pixel; its x of 1920 must come back as origin_x.
        f.width = 4, f.height = 3, f.x = 1920, f.y = 0, f.scale_factor = 1.0;
        RgbaBuffer image{4, 3, {}};
        for (std::uint8_t i = 0; i < 12; ++i)
            image.pixels.insert(image.pixels.end(), {i, i, i, 255});
        f.image = shared(image);
        (**state.frames.lock())["overlay-1"] = f;
    }
    CaptureState state;
};

TEST_F(TakeSelectionTest, CropsExactlyTheSelectedPixels) {
    auto taken = take_selection(state, "overlay-1", CssRect{1, 1, 2, 2}, {});
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->image.width, 2u);
    EXPECT_EQ(taken->image.height, 2u);
    // At scale 1, rect 1,1,2,2 takes columns 1 and 2 of rows 1 and 2, which with a row width of 4
    // are the pixels 5, 6, 9 and 10.
    std::vector<std::uint8_t> expected;
    for (std::uint8_t i : {5, 6, 9, 10})
        expected.insert(expected.end(), {i, i, i, 255});
    EXPECT_EQ(taken->image.pixels, expected);
    EXPECT_EQ(taken->origin_x, 1920);
}

TEST_F(TakeSelectionTest, UsesTheAnnotatedPngAsItIsAndRefusesGarbage) {
    RgbaBuffer annotated{3, 2, std::vector<std::uint8_t>(3 * 2 * 4, 200)};
    auto png = encode_png(annotated);
    ASSERT_TRUE(png);
    // The selection is 2 x 2, but the decoded 3 x 2 PNG is taken as it stands.
    auto taken = take_selection(state, "overlay-1", CssRect{0, 0, 2, 2}, *png);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->image, annotated) << "a PNG of another size is used unchanged";

    std::vector<std::uint8_t> garbage = {0x42};
    EXPECT_FALSE(take_selection(state, "overlay-1", CssRect{0, 0, 2, 2}, garbage));
    EXPECT_EQ((*state.frames.lock())->size(), 1u) << "the capture stays as it was";
    // A label with no frame stored under it gives Capture expired.
    EXPECT_EQ(app_error_text(take_selection(state, "overlay-0", CssRect{0, 0, 2, 2}, {}).error()),
              "Capture expired");
}

// Records every log line while it lives, so a test can read what the finish logged.
class LogRecorder : public shell::log::Sink {
  public:
    // Installs itself as the log sink for as long as it lives; destroying it clears the sink, even
    // if another sink was installed after it.
    LogRecorder() { shell::log::set_sink(this); }
    ~LogRecorder() override { shell::log::set_sink(nullptr); }
    void write(shell::log::Level level, std::string_view target, std::string_view message) override {
        // Log lines may come from other threads, so writes and reads share the mutex.
        std::lock_guard lock(mutex_);
        // Each line is the numeric level, the target and the message, separated by spaces.
        lines_.push_back(fmt::format("{} {} {}", static_cast<int>(level), target, message));
    }
    // Returns a copy taken under the lock, so the caller can read it while logging goes on.
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// One overlay of 200 x 100 pixels at scale 1, and the closing of the overlays as the program asks for
// it: how often, and whether the frames were still there at that moment (the overlays close first).
class EndCaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CapturedFrame f;
        f.width = 200, f.height = 100, f.scale_factor = 1.0;
        f.image = shared(RgbaBuffer{200, 100, std::vector<std::uint8_t>(200 * 100 * 4, 90)});
        (**state.frames.lock())["overlay-0"] = f;
        // busy is set so the tests can see whether ending the capture clears it.
        state.busy = true;
    }
    Result<EndedCapture> finish(const std::string& action, CssRect rect = {0, 0, 200, 100},
                                std::span<const std::uint8_t> body = {},
                                const std::string& label = "overlay-0") {
        // The close callback counts its calls and records how many frames exist at that moment,
        // which shows whether the overlays close before the frames are dropped.
        return end_capture_for_action(state, label, FinishArgs{rect, action}, body, [this] {
            ++closes;
            frames_when_closed = (*state.frames.lock())->size();
        });
    }
    std::size_t frames() { return (*state.frames.lock())->size(); }

    CaptureState state;
    int closes = 0;
    std::size_t frames_when_closed = 0;
};

TEST_F(EndCaptureTest, NamesTheFourActionsAfterClosingTheOverlaysAndDroppingTheFrames) {
    const std::pair<std::string, FinishAction> actions[] = {
        {"copy", FinishAction::Copy},
        {"save", FinishAction::Save},
        {"save_as", FinishAction::SaveAs},
        {"pin", FinishAction::Pin},
    };
    for (const auto& [text, action] : actions) {
        // SetUp runs again on each pass to restore the frame and the busy flag that the previous
        // finish cleared.
        SetUp();
        closes = 0;
        auto ended = finish(text, CssRect{10, 20, 30, 40});
        ASSERT_TRUE(ended) << text;
        EXPECT_EQ(ended->action, action) << text;
        EXPECT_EQ(ended->taken.image.width, 30u);
        EXPECT_EQ(ended->taken.image.height, 40u);
        EXPECT_EQ(closes, 1) << text;
        EXPECT_EQ(frames_when_closed, 1u) << "the overlays are asked to close before the frames go";
        EXPECT_EQ(frames(), 0u) << text;
        EXPECT_FALSE(state.busy) << text;
    }
}

TEST_F(EndCaptureTest, RefusesAnActionInAnotherCaseOnlyAfterTheCaptureHasEnded) {
    // Action names must match exactly. A capital letter, a trailing space, an empty name or an
    // unknown name is refused, but only after the capture has ended.
    for (const std::string action : {"Copy", "copy ", "", "pin-it"}) {
        SetUp();
        closes = 0;
        auto ended = finish(action);
        ASSERT_FALSE(ended) << action;
        EXPECT_EQ(app_error_text(ended.error()), "Unknown action " + action);
        EXPECT_EQ(closes, 1) << action;
        EXPECT_EQ(frames(), 0u) << action;
        EXPECT_FALSE(state.busy) << action;
    }
}

TEST_F(EndCaptureTest, LeavesTheCaptureOpenWhenNothingCanBeTaken) {
    const std::vector<std::uint8_t> one_byte = {0x42};
    const std::vector<std::uint8_t> png_signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    struct Case {
        const char* name;
        CssRect rect;
        std::span<const std::uint8_t> body;
        std::string label;
        std::string error;
    } cases[] = {
        {"empty selection", {50, 50, 0, 10}, {}, "overlay-0", "Selection is empty"},
        {"right of the image", {200, 0, 10, 10}, {}, "overlay-0", "Selection is empty"},
        {"no such overlay", {0, 0, 10, 10}, {}, "settings", "Capture expired"},
        // A body that is no PNG answers the decoder's own text.
        {"one byte body",
         {0, 0, 10, 10},
         one_byte,
         "overlay-0",
         app_error_text(decode_png(one_byte).error())},
        {"signature only",
         {0, 0, 10, 10},
         png_signature,
         "overlay-0",
         app_error_text(decode_png(png_signature).error())},
    };
    // Each case fails before the capture ends: nothing is closed, the frame stays and busy remains
    // set.
    for (const auto& c : cases) {
        auto ended = finish("copy", c.rect, c.body, c.label);
        ASSERT_FALSE(ended) << c.name;
        EXPECT_EQ(app_error_text(ended.error()), c.error) << c.name;
        EXPECT_EQ(closes, 0) << c.name;
        EXPECT_EQ(frames(), 1u) << c.name;
        EXPECT_TRUE(state.busy) << c.name;
    }
    EXPECT_TRUE(finish("copy")) << "the user can still finish after every refusal";
}

TEST_F(EndCaptureTest, ASecondRequestFindsTheCaptureExpired) {
    ASSERT_TRUE(finish("copy"));
    auto second = finish("copy");
    ASSERT_FALSE(second);
    EXPECT_EQ(app_error_text(second.error()), "Capture expired");
    // The first finish dropped the frame, so the second finds none, reports Capture expired and
    // closes nothing again.
    EXPECT_EQ(closes, 1);
}

TEST_F(EndCaptureTest, TakesAnAnnotatedPngOfAnotherSizeAsItIsAndWarnsWithBothSizes) {
    RgbaBuffer annotated{201, 100, std::vector<std::uint8_t>(201 * 100 * 4, 7)};
    auto png = encode_png(annotated);
    ASSERT_TRUE(png);
    LogRecorder log;
    auto ended = finish("save", CssRect{0, 0, 200, 100}, *png);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->taken.image, annotated);
    // The warning is logged at level 4 under the target glintra_lib and gives both the PNG's size
    // and the expected size.
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"4 glintra_lib annotated export is (201, 100), expected 200x100"});

    // A PNG of exactly the selection's size is taken without a word.
    SetUp();
    auto exact = encode_png(RgbaBuffer{200, 100, std::vector<std::uint8_t>(200 * 100 * 4, 7)});
    ASSERT_TRUE(exact);
    ASSERT_TRUE(finish("save", CssRect{0, 0, 200, 100}, *exact));
    // Still one line, so the PNG of the exact size logged nothing.
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(PinWindow, IsAtLeast40PixelsAndPlacedByTruncation) {
    // A width of 12 is raised to 40 while the height of 300 is kept, and zero on both sides gives
    // 40 x 40.
    auto small = pin_window_attributes("pin-1", 12, 300);
    EXPECT_EQ(small.inner_size->width, 40);
    EXPECT_EQ(small.inner_size->height, 300);
    auto empty = pin_window_attributes("pin-1", 0, 0);
    EXPECT_EQ(empty.inner_size->width, 40);
    EXPECT_EQ(empty.inner_size->height, 40);
    EXPECT_EQ(small.title, "Glintra Pin");
    EXPECT_FALSE(small.visible);
    EXPECT_FALSE(small.decorations);
    EXPECT_TRUE(small.always_on_top);
    EXPECT_TRUE(small.skip_taskbar);

    // Fractions are dropped toward zero, so 2020.7 gives 2020 and -1500.9 gives -1500, and values
    // beyond the range of int are clamped to its limits.
    EXPECT_EQ(pin_coordinate(1920 + 100.7 * 1.0), 2020);
    EXPECT_EQ(pin_coordinate(0 + 50.2 * 1.0), 50);
    EXPECT_EQ(pin_coordinate(-1500.9), -1500);
    EXPECT_EQ(pin_coordinate(1e12), 2147483647);
    EXPECT_EQ(pin_coordinate(-1e12), -2147483648);
}

} // namespace
} // namespace glintra
