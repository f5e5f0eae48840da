#include "capture/finish.h"
#include "output/codec.h"
#include "overlay/pins.h"

#include <gtest/gtest.h>

namespace glintra {
namespace {

TEST(FinishArgs, AcceptsBothFormsInAnyKeyOrder) {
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
    struct Case {
        CssRect rect;
        CapturedFrame frame;
        std::optional<PixelRect> pixels;
    } cases[] = {
        {{10.25, 0, 100.5, 10}, frame(2000, 100, 1000, 1.0), PixelRect{21, 0, 201, 20}}, // s = 2
        {{-20, -20, 30, 30}, frame(100, 100, 100, 1.0), PixelRect{0, 0, 10, 10}},
        {{5, 5, 0.4, 10}, frame(100, 100, 100, 1.0), std::nullopt},
        {{100, 5, 10, 10}, frame(100, 100, 100, 1.0), std::nullopt},
        {{0, 0, 10, 10}, frame(100, 100, 0, 1.0), PixelRect{0, 0, 10, 10}}, // width 0: s = 1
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
        f.width = 4, f.height = 3, f.x = 1920, f.y = 0, f.scale_factor = 1.0;
        f.image.width = 4, f.image.height = 3;
        for (std::uint8_t i = 0; i < 12; ++i) f.image.pixels.insert(f.image.pixels.end(), {i, i, i, 255});
        (**state.frames.lock())["overlay-1"] = f;
    }
    CaptureState state;
};

TEST_F(TakeSelectionTest, CropsExactlyTheSelectedPixels) {
    auto taken = take_selection(state, "overlay-1", CssRect{1, 1, 2, 2}, {});
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->image.width, 2u);
    EXPECT_EQ(taken->image.height, 2u);
    std::vector<std::uint8_t> expected;
    for (std::uint8_t i : {5, 6, 9, 10}) expected.insert(expected.end(), {i, i, i, 255});
    EXPECT_EQ(taken->image.pixels, expected);
    EXPECT_EQ(taken->origin_x, 1920);
}

TEST_F(TakeSelectionTest, UsesTheAnnotatedPngAsItIsAndRefusesGarbage) {
    RgbaBuffer annotated{3, 2, std::vector<std::uint8_t>(3 * 2 * 4, 200)};
    auto png = encode_png(annotated);
    ASSERT_TRUE(png);
    auto taken = take_selection(state, "overlay-1", CssRect{0, 0, 2, 2}, *png);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->image, annotated) << "a PNG of another size is used unchanged";

    std::vector<std::uint8_t> garbage = {0x42};
    EXPECT_FALSE(take_selection(state, "overlay-1", CssRect{0, 0, 2, 2}, garbage));
    EXPECT_EQ((*state.frames.lock())->size(), 1u) << "the capture stays as it was";
    EXPECT_EQ(app_error_text(take_selection(state, "overlay-0", CssRect{0, 0, 2, 2}, {}).error()), "Capture expired");
}

TEST(PinWindow, IsAtLeast40PixelsAndPlacedByTruncation) {
    auto small = pin_window_spec("pin-1", 12, 300);
    EXPECT_EQ(small.inner_size->width, 40);
    EXPECT_EQ(small.inner_size->height, 300);
    auto empty = pin_window_spec("pin-1", 0, 0);
    EXPECT_EQ(empty.inner_size->width, 40);
    EXPECT_EQ(empty.inner_size->height, 40);
    EXPECT_EQ(small.title, "Glintra Pin");
    EXPECT_FALSE(small.visible);
    EXPECT_FALSE(small.decorations);
    EXPECT_TRUE(small.always_on_top);
    EXPECT_TRUE(small.skip_taskbar);

    EXPECT_EQ(pin_coordinate(1920 + 100.7 * 1.0), 2020);
    EXPECT_EQ(pin_coordinate(0 + 50.2 * 1.0), 50);
    EXPECT_EQ(pin_coordinate(-1500.9), -1500);
    EXPECT_EQ(pin_coordinate(1e12), 2147483647);
    EXPECT_EQ(pin_coordinate(-1e12), -2147483648);
}

} // namespace
} // namespace glintra
