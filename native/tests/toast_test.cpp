/*
 * Checks how a toast message becomes a window. The message is percent-encoded into the page
 * address after "index.html#". The window is placed centred on the primary monitor, 48 pixels
 * below its top. An over-long message is cut, and the window is built as a small, hidden,
 * unfocusable one kept above the others.
 */
#include "overlay/toast.h"

#include <gtest/gtest.h>

namespace glintra {
namespace {

// Only letters, digits and ~-._ pass through. Every other byte, including each byte of a
// multi-byte UTF-8 character, becomes %XX in upper-case hex, so é (C3 A9) gives %C3%A9.
TEST(PercentEncode, PassesUnreservedBytesAndEncodesEveryOtherByte) {
    struct Case {
        std::string message, encoded;
    } cases[] = {
        {"Copied to clipboard", "Copied%20to%20clipboard"},
        {"caf\xC3\xA9", "caf%C3%A9"},
        {"~-._", "~-._"},
        {"a/b#c%d+e", "a%2Fb%23c%25d%2Be"},
        {"", ""},
        {"Saved /home/u/Glintra (2).png", "Saved%20%2Fhome%2Fu%2FGlintra%20%282%29.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(percent_encode(c.message), c.encoded) << c.message;
}

// Worked case: a 2560-wide monitor at scale 2 is 1280 logical pixels, and (1280 − 340) / 2 = 470
// centres the 340-wide toast. The y value is the monitor's top plus 48, so 100 + 48 = 148.
TEST(ToastWindow, SitsCentredOnThePrimaryMonitor48PixelsBelowItsTop) {
    struct Case {
        shell::Monitor monitor;
        double x, y;
    } cases[] = {
        {{{0, 0, 2560, 1440}, 2.0}, 470, 48},
        {{{1920, 0, 1920, 1080}, 1.0}, 2710, 48},
        {{{0, 100, 300, 200}, 1.0}, -20, 148}, // narrower than the toast: it overhangs to the left
    };
    for (const auto& c : cases) {
        auto attributes = toast_window_attributes("hi", c.monitor);
        ASSERT_TRUE(attributes.position);
        EXPECT_DOUBLE_EQ(attributes.position->x, c.x);
        EXPECT_DOUBLE_EQ(attributes.position->y, c.y);
    }
    EXPECT_FALSE(toast_window_attributes("hi", std::nullopt).position)
        << "no primary monitor: the window system places it";
}

TEST(ToastWindow, AHugeMessageIsCutBeforeItBecomesThePageAddress) {
    // The expected address keeps the 18-character prefix and 279 letters, then an ellipsis with no
    // closing quote.
    const std::string huge = "Invalid shortcut \"" + std::string(20000, 'A') + "\"";
    const auto attributes = toast_window_attributes(huge, std::nullopt);
    EXPECT_EQ(attributes.url,
              "index.html#" + percent_encode("Invalid shortcut \"" + std::string(279, 'A') + "\u2026"));
}

TEST(ToastWindow, IsASmallUnfocusableWindowAboveTheOthers) {
    auto a = toast_window_attributes("Copied to clipboard", std::nullopt);
    auto b = toast_window_attributes("", std::nullopt);
    EXPECT_EQ(a.url, "index.html#Copied%20to%20clipboard");
    EXPECT_EQ(b.url, "index.html#");
    // The label is "toast-" plus 32 lowercase hex digits, and two windows never share one here.
    ASSERT_EQ(a.label.size(), 6u + 32u);
    EXPECT_TRUE(a.label.starts_with("toast-"));
    EXPECT_EQ(a.label.find_first_not_of("0123456789abcdef", 6), std::string::npos);
    EXPECT_NE(a.label, b.label);
    EXPECT_EQ(a.title, "Glintra");
    ASSERT_TRUE(a.inner_size);
    EXPECT_EQ(a.inner_size->width, 340);
    EXPECT_EQ(a.inner_size->height, 52);
    EXPECT_FALSE(a.decorations);
    EXPECT_FALSE(a.resizable);
    EXPECT_TRUE(a.always_on_top);
    EXPECT_TRUE(a.skip_taskbar);
    EXPECT_FALSE(a.focus);
    EXPECT_FALSE(a.visible) << "built hidden: show_toast shows it once its page has loaded";
    EXPECT_FALSE(a.transparent);
    EXPECT_FALSE(a.all_workspaces);
}

} // namespace
} // namespace glintra
