/*
 * Tests the X11 screen capture in two layers. Pure helpers are checked against fixed data:
 * pixel-format conversion, row strides, UTF-8 and Latin-1 property text, XSETTINGS parsing, scale
 * resolution, visible window rectangles and monitor order. Then the real source runs against a
 * live X display. There a TestClient with its own xcb connection creates, draws and maps windows
 * for the source to see. X11ScreenPixels draws a known pattern into an override-redirect window
 * and compares what each PixelTransport captures, redrawing and retrying because other tests share
 * the display. X11ScreenWindows first waits for a window manager, since window listing depends on
 * one. Shared-memory tests follow frames by the inode of their memory file to see which files are
 * reused.
 */
#include "capture/screen.h"
#include "capture/x11_decode.h"
#include "capture/x11_pixels.h"
#include "rgba_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

namespace glintra {

// GoogleTest finds this overload by argument-dependent lookup and uses it in failure messages,
// printing a rect in the geometry form WxH+X+Y, e.g. 640x480+100+200.
void PrintTo(const ScreenRect& r, std::ostream* out) {
    *out << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- converting server images ----

struct ConversionCase {
    // Shown by SCOPED_TRACE, so a failing case names itself.
    const char* name;
    x11::PixelFormat format;
    std::uint32_t width;
    std::uint32_t height;
    // Bytes from one source row to the next; it may exceed what the width needs, as in the last
    // case.
    std::size_t stride;
    Bytes source;
    // Always 4 bytes per pixel, R G B A, with alpha 0xff whatever the source held in its unused
    // bits.
    Bytes expected;
};

// Fields in the order bits per pixel, row padding in bits, most-significant-byte-first, then the
// red, green and blue masks, as the RowStride test builds them.
constexpr x11::PixelFormat bgrx{32, 32, false, 0xff0000, 0x00ff00, 0x0000ff};

TEST(PixelConversion, FormatsTheServerMayUse) {
    // The 5-6-5 case's last pixel is 0x8410: red 16 of 31, green 32 of 63, blue 16 of 31. The
    // expected 132, 130, 132 are these scaled to 255 and rounded to nearest (16*255/31 is about
    // 131.6, 32*255/63 about 129.5).
    const std::vector<ConversionCase> cases = {
        {"24-bit depth, least significant byte first: B G R X",
         bgrx,
         2,
         1,
         8,
         {0x30, 0x20, 0x10, 0x00, 0x03, 0x02, 0x01, 0x7f},
         {0x10, 0x20, 0x30, 0xff, 0x01, 0x02, 0x03, 0xff}},
        {"24-bit depth, most significant byte first: X R G B",
         {32, 32, true, 0xff0000, 0x00ff00, 0x0000ff},
         2,
         1,
         8,
         {0x00, 0x10, 0x20, 0x30, 0x99, 0x01, 0x02, 0x03},
         {0x10, 0x20, 0x30, 0xff, 0x01, 0x02, 0x03, 0xff}},
        {"red in the low byte",
         {32, 32, false, 0x0000ff, 0x00ff00, 0xff0000},
         1,
         1,
         4,
         {0x10, 0x20, 0x30, 0x00},
         {0x10, 0x20, 0x30, 0xff}},
        {"16-bit 5-6-5: full channels stay full, halves widen evenly",
         {16, 32, false, 0xf800, 0x07e0, 0x001f},
         4,
         1,
         8,
         {0x00, 0xf8, 0xe0, 0x07, 0x1f, 0x00, 0x10, 0x84},
         {0xff, 0x00, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0x00, 0x00, 0xff, 0xff, 132, 130, 132, 0xff}},
        {"16-bit rows padded to 32 bits: the padding is skipped",
         {16, 32, false, 0xf800, 0x07e0, 0x001f},
         1,
         2,
         4,
         {0x00, 0xf8, 0xee, 0xee, 0x1f, 0x00, 0xee, 0xee},
         {0xff, 0x00, 0x00, 0xff, 0x00, 0x00, 0xff, 0xff}},
        {"packed 24 bits per pixel",
         {24, 8, false, 0xff0000, 0x00ff00, 0x0000ff},
         2,
         1,
         6,
         {0x30, 0x20, 0x10, 0x03, 0x02, 0x01},
         {0x10, 0x20, 0x30, 0xff, 0x01, 0x02, 0x03, 0xff}},
        {"30-bit depth keeps the top 8 bits of each channel",
         {32, 32, false, 0x3ff00000, 0x000ffc00, 0x000003ff},
         2,
         1,
         8,
         // red 0x3ff, green 0, blue 0x200 | green 0x201, others 0
         {0x00, 0x02, 0xf0, 0x3f, 0x00, 0x04, 0x08, 0x00},
         {0xff, 0x00, 0x80, 0xff, 0x00, 0x80, 0x00, 0xff}},
        {"rows wider than the image (a capture from a larger buffer)",
         bgrx,
         1,
         2,
         8,
         {0x30, 0x20, 0x10, 0x00, 0xee, 0xee, 0xee, 0xee, 0x03, 0x02, 0x01, 0x00, 0xee, 0xee, 0xee, 0xee},
         {0x10, 0x20, 0x30, 0xff, 0x01, 0x02, 0x03, 0xff}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case here must be a readable format; an empty reason means supported.
        ASSERT_EQ(x11::unsupported_reason(c.format), "");
        // Prefilled with 0x55, so a byte the conversion fails to write shows as a mismatch.
        Bytes out(c.expected.size(), 0x55);
        x11::convert_to_rgba(c.source, c.stride, c.width, c.height, c.format, out.data());
        EXPECT_EQ(out, c.expected);
        // A format whose rows of any width take as much room as their conversion is converted where
        // it lies.
        const auto same_room = [&](std::uint32_t w) { return x11::row_stride(c.format, w) == w * 4u; };
        // Three widths are checked because padding can hide at one width: 16 bpp with 32-bit
        // padding gives 4 bytes for width 1, equal to 1*4, but 4 bytes for width 2 against 8.
        EXPECT_EQ(x11::converts_in_place(c.format), same_room(1) && same_room(2) && same_room(3));
        // In-place conversion takes a tightly packed buffer, so it is tried only when the case's
        // rows carry no extra bytes.
        if (x11::converts_in_place(c.format) && c.stride == c.width * 4u) {
            Bytes image = c.source;
            x11::convert_to_rgba_in_place(image, c.width, c.height, c.format);
            EXPECT_EQ(image, c.expected) << "in place";
        }
    }
}

TEST(PixelConversion, LongRowsOfTheUsualFormat) {
    // Long enough for the vectorised loop and its tail; every byte different, so a swapped or
    // shifted channel shows.
    constexpr std::uint32_t width = 1037, height = 3;
    // Twelve bytes of 0xee after each row, which must not reach the output.
    const std::size_t stride = width * 4 + 12;
    Bytes source(stride * height, 0xee);
    Bytes expected;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Values wrap at 256 through the casts, so the pattern repeats but neighbouring pixels
            // still differ in each channel.
            const auto r = static_cast<std::uint8_t>(x * 7 + y), g = static_cast<std::uint8_t>(x * 3 + 1),
                       b = static_cast<std::uint8_t>(x + 5 * y);
            std::uint8_t* p = source.data() + y * stride + x * 4;
            // The unused fourth byte holds x, not zero, so copying it instead of forcing 0xff
            // would fail.
            p[0] = b, p[1] = g, p[2] = r, p[3] = static_cast<std::uint8_t>(x);
            expected.insert(expected.end(), {r, g, b, 0xff});
        }
    }
    Bytes out(expected.size());
    x11::convert_to_rgba(source, stride, width, height, bgrx, out.data());
    EXPECT_EQ(out, expected);

    // The padded source is repacked without row gaps first, since in-place conversion takes rows
    // of exactly width*4 bytes.
    Bytes image;
    for (std::uint32_t y = 0; y < height; ++y)
        image.insert(image.end(), source.begin() + y * stride, source.begin() + y * stride + width * 4);
    x11::convert_to_rgba_in_place(image, width, height, bgrx);
    EXPECT_EQ(image, expected) << "in place";
}

TEST(PixelConversion, RowStrideFollowsThePadding) {
    struct Case {
        unsigned bpp, pad;
        std::uint32_t width;
        std::size_t stride;
    };
    // Each expected stride is width*bpp rounded up to a multiple of pad bits, then divided by 8:
    // 16 bpp, pad 32, width 3 is 48 bits, rounded to 64, so 8 bytes; 24 bpp with pad 8 stays 72
    // bits, 9 bytes.
    for (const auto& c : {Case{32, 32, 3, 12}, Case{16, 32, 3, 8}, Case{16, 16, 3, 6}, Case{24, 32, 3, 12},
                          Case{24, 8, 3, 9}, Case{32, 32, 1920, 7680}}) {
        x11::PixelFormat format{c.bpp, c.pad, false, 0xff0000, 0xff00, 0xff};
        // Sixteen-bit formats get 5-6-5 masks, since the 8-bit masks above would not fit in the
        // pixel.
        if (c.bpp == 16)
            format = {c.bpp, c.pad, false, 0xf800, 0x07e0, 0x001f};
        EXPECT_EQ(x11::row_stride(format, c.width), c.stride) << c.bpp << " bpp, pad " << c.pad;
    }
}

TEST(PixelConversion, RefusesFormatsItCannotRead) {
    const std::vector<std::pair<const char*, x11::PixelFormat>> cases = {
        {"8 bits per pixel (a palette)", {8, 32, false, 0xe0, 0x1c, 0x03}},
        {"a mask with a gap", {32, 32, false, 0xff00ff, 0x00ff00, 0x0000ff}},
        {"masks that overlap", {32, 32, false, 0xffff00, 0x00ff00, 0x0000ff}},
        {"a mask wider than the pixel", {16, 32, false, 0x1f0000, 0x07e0, 0x001f}},
        {"an empty mask", {32, 32, false, 0, 0x00ff00, 0x0000ff}},
        {"an odd padding", {32, 12, false, 0xff0000, 0x00ff00, 0x0000ff}},
    };
    // Each case breaks one thing the conversion depends on; a non-empty reason is the refusal.
    for (const auto& [name, format] : cases)
        EXPECT_NE(x11::unsupported_reason(format), "") << name;
}

// ---- decoding properties ----

TEST(PropertyText, InvalidUtf8IsReplacedValidIsKept) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"\xC3\x9C"
         "berblick \xE2\x9C\x93",
         "\xC3\x9C"
         "berblick \xE2\x9C\x93"},
        {"smile \xF0\x9F\x98\x80", "smile \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                 // overlong '/'
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                 // a surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // above U+10FFFF
        {"cut \xE2\x9C", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
    };
    // Valid sequences pass through unchanged, an embedded NUL included; each byte that cannot
    // start or continue a valid sequence becomes its own replacement sequence, so the count of
    // replacements equals the count of bad bytes.
    for (const auto& [in, out] : cases)
        EXPECT_EQ(x11::valid_utf8(in), out);
    // Latin-1 bytes from 0x80 up become two-byte UTF-8 sequences; ASCII is unchanged.
    EXPECT_EQ(x11::latin1_to_utf8("caf\xE9 \xA9 1"), "caf\xC3\xA9 \xC2\xA9 1");
}

TEST(PropertyText, ApplicationNameIsTheClassElseTheInstance) {
    // WM_CLASS holds the instance, then the class, each NUL-terminated. The class wins when
    // present, even without its final NUL; an empty class falls back to the instance; an empty
    // value or two empty parts give no name; invalid bytes in the chosen part are replaced.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {std::string("xterm\0XTerm\0", 12), "XTerm"},
        {std::string("work\0XTerm\0", 11), "XTerm"},
        {std::string("solo\0\0", 6), "solo"},
        {"solo", "solo"},
        {std::string("a\0B", 3), "B"},
        {"", std::nullopt},
        {std::string("\0\0", 2), std::nullopt},
        {std::string("x\0Bad\xFF\0", 7), "Bad\xEF\xBF\xBD"},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(x11::wm_class_app_name(value), expected);
}

// Writes XSETTINGS blobs in either byte order.
class XSettingsBlob {
  public:
    explicit XSettingsBlob(bool msb_first) : msb_(msb_first) {
        // First byte is the byte-order flag, 1 for most significant first, followed by three
        // unused bytes.
        bytes_ = {static_cast<std::uint8_t>(msb_first ? 1 : 0), 0, 0, 0};
        // Header is then a 4-byte serial at offset 4 and a 4-byte setting count at offset 8, so
        // settings begin at offset 12.
        card(4, 7); // serial
        card(4, 0); // count, patched by add()
    }
    // Type 0 is an integer: head, then the value as 4 bytes in the blob's order.
    XSettingsBlob& integer(std::string_view name, std::int32_t value) {
        head(0, name);
        card(4, static_cast<std::uint32_t>(value));
        return counted();
    }
    // Type 1 is a string: 4-byte length, the bytes, then zero padding to a multiple of 4.
    XSettingsBlob& text(std::string_view name, std::string_view value) {
        head(1, name);
        card(4, static_cast<std::uint32_t>(value.size()));
        bytes_.insert(bytes_.end(), value.begin(), value.end());
        pad(value.size());
        return counted();
    }
    // Type 2 is a colour: four 2-byte channels, here all 0xffff.
    XSettingsBlob& colour(std::string_view name) {
        head(2, name);
        for (int i = 0; i < 4; ++i)
            card(2, 0xffff);
        return counted();
    }
    // Type 9 is not one of the three known types; its 4-byte value leaves a reader no way to know
    // the size and skip it.
    XSettingsBlob& unknown_type(std::string_view name) {
        head(9, name);
        card(4, 1);
        return counted();
    }
    Bytes bytes() const { return bytes_; }

  private:
    void card(int size, std::uint32_t v) {
        for (int i = 0; i < size; ++i) {
            // Big-endian writes the highest byte first: card(2, 0x0102) gives 01 02 when msb_, 02
            // 01 otherwise.
            const int shift = msb_ ? 8 * (size - 1 - i) : 8 * i;
            bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    }
    // Zero to three bytes; a name of 13 bytes gets 3, one of 12 gets none.
    void pad(std::size_t n) { bytes_.insert(bytes_.end(), (4 - n % 4) % 4, 0); }
    // Every setting starts with type, one unused byte, 2-byte name length, the padded name and a
    // 4-byte serial; the caller appends the value.
    void head(std::uint8_t type, std::string_view name) {
        bytes_.push_back(type);
        bytes_.push_back(0);
        card(2, static_cast<std::uint32_t>(name.size()));
        bytes_.insert(bytes_.end(), name.begin(), name.end());
        pad(name.size());
        card(4, 3); // last change serial
    }
    // Rewrites the count field at offset 8 after each setting: everything from offset 12 is set
    // aside, the header cut to 8 bytes, the new count written and the settings appended again.
    XSettingsBlob& counted() {
        ++count_;
        const Bytes tail(bytes_.begin() + 12, bytes_.end());
        bytes_.resize(8);
        card(4, count_);
        bytes_.insert(bytes_.end(), tail.begin(), tail.end());
        return *this;
    }

    bool msb_;
    std::uint32_t count_ = 0;
    Bytes bytes_;
};

// The integer is placed after a string and a colour, so the reader must skip both kinds correctly
// to reach it.
TEST(XSettings, FindsTheIntegerAfterSettingsOfEveryType) {
    constexpr std::string_view scale = "Gdk/WindowScalingFactor";
    for (const bool msb : {false, true}) {
        SCOPED_TRACE(msb ? "most significant byte first" : "least significant byte first");
        const Bytes blob = XSettingsBlob(msb)
                               .text("Net/ThemeName", "Adwaita")
                               .colour("Gtk/Colour")
                               .integer("Gdk/UnscaledDPI", 98304)
                               .integer(scale, 2)
                               .bytes();
        EXPECT_EQ(x11::xsettings_integer(blob, scale), 2);
        EXPECT_EQ(x11::xsettings_integer(blob, "Gdk/UnscaledDPI"), 98304);
        EXPECT_EQ(x11::xsettings_integer(blob, "Net/ThemeName"), std::nullopt) << "a text is no integer";
        EXPECT_EQ(x11::xsettings_integer(blob, "Gdk/Missing"), std::nullopt);
        // Every shorter prefix is malformed: no read past the end, no answer.
        for (std::size_t cut = 0; cut < blob.size(); ++cut) {
            EXPECT_EQ(x11::xsettings_integer(std::span(blob).first(cut), scale), std::nullopt)
                << "cut at " << cut;
        }
    }
    // A setting of unknown type before the integer makes the rest unreadable, so even the integer
    // after it is not reported.
    const Bytes unknown = XSettingsBlob(false).unknown_type("Odd/Thing").integer(scale, 2).bytes();
    EXPECT_EQ(x11::xsettings_integer(unknown, scale), std::nullopt);
    Bytes bad_order = XSettingsBlob(false).integer(scale, 2).bytes();
    // Only 0 and 1 are byte-order values; 7 must make the whole blob unreadable.
    bad_order[0] = 7;
    EXPECT_EQ(x11::xsettings_integer(bad_order, scale), std::nullopt);
}

TEST(ScaleFactor, OptionThenEnvironmentThenDesktopSetting) {
    struct Case {
        std::optional<double> forced;
        const char* env;
        std::optional<std::int32_t> setting;
        double expected;
    };
    // Priority is forced option, then GDK_SCALE, then the desktop setting. A GDK_SCALE that is set
    // but not a positive number gives 1 instead of falling through to the setting, while a forced
    // 0 is ignored and the setting applies.
    const std::vector<Case> cases = {
        {1.5, "3", 2, 1.5},
        {std::nullopt, "2", 3, 2.0},
        {std::nullopt, "0", 2, 1.0}, // set but unusable: pinned at 1
        {std::nullopt, "abc", 2, 1.0},
        {std::nullopt, nullptr, 2, 2.0},
        {std::nullopt, nullptr, 0, 1.0},
        {std::nullopt, nullptr, -3, 1.0},
        {std::nullopt, nullptr, std::nullopt, 1.0},
        {0.0, nullptr, 2, 2.0}, // a forced scale must be positive to count
    };
    for (const auto& c : cases) {
        EXPECT_EQ(x11::resolve_scale(c.forced, c.env, c.setting), c.expected)
            << "forced " << c.forced.value_or(-1) << ", GDK_SCALE " << (c.env ? c.env : "unset")
            << ", setting " << c.setting.value_or(-1);
    }
}

TEST(WindowRect, DecorationsGrowShadowsShrink) {
    struct Case {
        const char* name;
        std::optional<x11::Extents> decorations, shadow;
        ScreenRect expected;
    };
    // Extents are left, right, top, bottom. Decorations grow the rect: x 100-4=96, width
    // 640+4+4=648, y 200-24=176, height 480+24+4=508. A shadow shrinks it: x 100+26=126, width
    // 640-52=588. Shadows of 400+400 exceed the width 640, so the width is clamped to 0 and x
    // moves to 500.
    const std::vector<Case> cases = {
        {"no extents: the client area", std::nullopt, std::nullopt, {100, 200, 640, 480}},
        {"a title bar and borders", x11::Extents{4, 4, 24, 4}, std::nullopt, {96, 176, 648, 508}},
        {"a client-drawn shadow", std::nullopt, x11::Extents{26, 26, 23, 29}, {126, 223, 588, 428}},
        {"a shadow larger than the window", std::nullopt, x11::Extents{400, 400, 0, 0}, {500, 200, 0, 480}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(x11::visible_window_rect(100, 200, 640, 480, c.decorations, c.shadow), c.expected)
            << c.name;
    }
}

TEST(MonitorOrder, LeftToRightThenTopToBottomTiesKeepServerOrder) {
    // Sorted by x, then y: far-left (x -1280) first, then the x 0 monitors by y, then right at x
    // 1920. The two mirrors share a rect and must keep their given order, and being primary does
    // not move a monitor forward.
    std::vector<MonitorInfo> monitors = {
        {"right", {1920, 0, 1920, 1080}, 1, true},        {"left-low", {0, 1080, 1920, 1080}, 1, false},
        {"mirror-a", {0, 0, 1920, 1080}, 1, false},       {"mirror-b", {0, 0, 1920, 1080}, 1, false},
        {"far-left", {-1280, 200, 1280, 1024}, 1, false},
    };
    x11::order_monitors(monitors);
    std::vector<std::string> names;
    for (const auto& m : monitors)
        names.push_back(m.name);
    EXPECT_EQ(names, (std::vector<std::string>{"far-left", "mirror-a", "mirror-b", "left-low", "right"}));
}

// ---- the real facility ----

TEST(X11Screen, UnreachableDisplayGivesErrorTexts) {
    // Copied before unsetting, since the pointer returned by getenv may not stay valid once the
    // variable changes.
    const char* saved = std::getenv("DISPLAY");
    const std::string restore = saved ? saved : "";
    struct Case {
        std::string display;
        bool unset_env;
        std::string text;
    };
    // Three failures with distinct texts: a well-formed name with no server behind it, a name that
    // does not parse, and no DISPLAY at all.
    const std::vector<Case> cases = {
        {":4099", false, "Cannot open the X display \":4099\": the server is not reachable"},
        {"no display here", false, "Cannot open the X display \"no display here\": not a display name"},
        {"", true, "Cannot open the X display: DISPLAY is not set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.unset_env)
            unsetenv("DISPLAY");
        auto source = make_x11_screen_source({.display = c.display});
        const auto monitors = source->list_monitors();
        ASSERT_FALSE(monitors);
        EXPECT_EQ(app_error_text(monitors.error()), c.text);
        // Each operation of the source must report the same connection error, not only the first
        // one called.
        const auto image = source->capture_monitor(MonitorInfo{"", {0, 0, 10, 10}, 1, true});
        ASSERT_FALSE(image);
        EXPECT_EQ(app_error_text(image.error()), c.text);
        const auto windows = source->list_windows();
        ASSERT_FALSE(windows);
        EXPECT_EQ(app_error_text(windows.error()), c.text);
        // DISPLAY is restored after each case, so later cases and tests in this process still
        // reach the display.
        if (saved)
            setenv("DISPLAY", restore.c_str(), 1);
    }
}

// A client of our own on the test display, to draw and to map windows the facility must see.
class TestClient {
  public:
    TestClient() {
        connection_ = xcb_connect(nullptr, nullptr);
        // On failure screen_ stays null, which ok() reports; the connection is still disconnected
        // by the destructor.
        if (xcb_connection_has_error(connection_))
            return;
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    }
    ~TestClient() {
        // Windows made by create() are destroyed before disconnecting, so none outlive the test.
        for (const xcb_window_t w : windows_)
            xcb_destroy_window(connection_, w);
        xcb_disconnect(connection_);
    }
    bool ok() const { return screen_ != nullptr; }
    xcb_connection_t* get() const { return connection_; }
    xcb_window_t root() const { return screen_->root; }

    // The root window's size is the screen's, with its origin at 0, 0.
    ScreenRect root_rect() {
        auto* g = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, root()), nullptr);
        ScreenRect r{0, 0, g->width, g->height};
        std::free(g);
        return r;
    }

    // The usual 24-bit layout, which the drawing below writes directly.
    bool is_bgrx() const {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        // The drawing writes B G R X bytes straight into a Z-pixmap image, which only matches a
        // 24-bit depth stored as 32-bit little-endian pixels.
        if (screen_->root_depth != 24 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
            return false;
        for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
            if (it.data->depth == 24)
                return it.data->bits_per_pixel == 32;
        }
        return false;
    }

    xcb_window_t create(ScreenRect r, bool override_redirect) {
        const xcb_window_t w = xcb_generate_id(connection_);
        // Values must follow the order of their mask bits: back pixel, then override-redirect,
        // then the event mask. An override-redirect window is not framed or moved by a window
        // manager, so it sits exactly at r.
        const std::uint32_t values[] = {screen_->black_pixel, override_redirect ? 1u : 0u,
                                        XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, w, root(), static_cast<std::int16_t>(r.x),
                          static_cast<std::int16_t>(r.y), static_cast<std::uint16_t>(r.width),
                          static_cast<std::uint16_t>(r.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        windows_.push_back(w);
        return w;
    }

    // Interns with only_if_exists 0, so the atom is created if new; NONE comes back only when the
    // reply fails.
    xcb_atom_t atom(std::string_view name) {
        auto* reply = xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return a;
    }

    void set_text(xcb_window_t w, xcb_atom_t property, xcb_atom_t type, std::string_view value) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, w, property, type, 8,
                            static_cast<std::uint32_t>(value.size()), value.data());
    }
    void set_cardinal(xcb_window_t w, xcb_atom_t property, std::uint32_t value) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, w, property, XCB_ATOM_CARDINAL, 32, 1,
                            &value);
    }

    // Maps the window and waits until the server has shown it. A window manager that is still
    // starting may drop the map request, so it is repeated now and then.
    bool map_and_wait(xcb_window_t w) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            xcb_map_window(connection_, w);
            xcb_flush(connection_);
            // Each attempt waits up to 500 ms, so mapping gives up after about five seconds.
            if (wait_for([&] { return viewable(w); }, std::chrono::milliseconds(500)))
                return true;
        }
        return false;
    }

    bool viewable(xcb_window_t w) {
        // The window selects exposure and structure events that nothing reads; draining them keeps
        // the connection's queue from growing while polling.
        drain_events();
        auto* a =
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, w), nullptr);
        const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        return shown;
    }

    void send_to_root(xcb_window_t w, xcb_atom_t type, std::array<std::uint32_t, 5> data) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = w;
        event.type = type;
        std::copy(data.begin(), data.end(), event.data.data32);
        // Sent to the root with substructure redirect and notify masks, so the window manager
        // receives the request, as a client asks it to change a window's state.
        xcb_send_event(connection_, 0, root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(connection_);
    }

    // Draws `pixels` (B, G, R, X per pixel) into the window at (0, 0) and waits until it is done.
    void draw(xcb_window_t w, std::uint32_t width, std::uint32_t height, const Bytes& bgrx_pixels) {
        const xcb_gcontext_t gc = xcb_generate_id(connection_);
        xcb_create_gc(connection_, gc, w, 0, nullptr);
        // Depth 24 and left padding 0; the data length is the whole buffer, width*height*4 bytes.
        xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, gc, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, 0, 0, 24,
                      static_cast<std::uint32_t>(bgrx_pixels.size()), bgrx_pixels.data());
        xcb_free_gc(connection_, gc);
        // Waits for the server, so a capture taken next sees the drawing.
        sync();
    }

    void raise(xcb_window_t w) {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(connection_, w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        sync();
    }

    void sync() {
        // GetInputFocus is a round trip: its reply arrives only after all earlier requests have
        // been processed.
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    static bool wait_for(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // One last check after the deadline, so a condition met during the final sleep still
        // counts.
        return done();
    }

  private:
    void drain_events() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(connection_))
            std::free(e);
    }

    xcb_connection_t* connection_ = nullptr;
    const xcb_screen_t* screen_ = nullptr;
    std::vector<xcb_window_t> windows_;
};

class X11ScreenLive : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
        // A GDK_SCALE from the outer environment would change the scale factors the tests expect.
        unsetenv("GDK_SCALE");
        client_ = std::make_unique<TestClient>();
        ASSERT_TRUE(client_->ok()) << "cannot connect to " << std::getenv("DISPLAY");
    }
    std::unique_ptr<TestClient> client_;
};

TEST_F(X11ScreenLive, OneMonitorOfTheScreensSize) {
    auto source = make_x11_screen_source();
    const auto monitors = source->list_monitors();
    ASSERT_TRUE(monitors) << app_error_text(monitors.error());
    // Expects the test display to have a single monitor covering the root window.
    ASSERT_EQ(monitors->size(), 1u);
    EXPECT_EQ(monitors->front().rect, client_->root_rect());
    EXPECT_EQ(monitors->front().scale_factor, 1.0);
    // The virtual server names no primary monitor; the first one stands in, so an overlay gets the focus.
    EXPECT_TRUE(monitors->front().is_primary);
    // The same monitors on every call.
    const auto again = source->list_monitors();
    ASSERT_TRUE(again);
    // Compares the whole monitor list, names and primary flags included, against the first call.
    EXPECT_EQ(*again, *monitors);
}

TEST_F(X11ScreenLive, ScaleFactorFromTheOptionOrGdkScale) {
    auto forced = make_x11_screen_source({.scale_factor = 1.25});
    const auto monitors = forced->list_monitors();
    ASSERT_TRUE(monitors) << app_error_text(monitors.error());
    EXPECT_EQ(monitors->front().scale_factor, 1.25);

    // Set only while the source is made and queried, then removed before any assertion can stop
    // the test early.
    setenv("GDK_SCALE", "2", 1);
    const auto from_env = make_x11_screen_source()->list_monitors();
    unsetenv("GDK_SCALE");
    ASSERT_TRUE(from_env) << app_error_text(from_env.error());
    EXPECT_EQ(from_env->front().scale_factor, 2.0);
}

// A pattern where every pixel differs from its neighbours in every channel.
Bytes pattern_bgrx(std::uint32_t width, std::uint32_t height) {
    Bytes p;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Channels B, G, R come from x*y+3, y*5+1 and x*4+2; the fourth byte is 0, which
            // capture must turn into alpha 0xff.
            p.insert(p.end(), {static_cast<std::uint8_t>(x * y + 3), static_cast<std::uint8_t>(y * 5 + 1),
                               static_cast<std::uint8_t>(x * 4 + 2), 0});
        }
    }
    return p;
}

Bytes as_rgba(const Bytes& bgrx_pixels) {
    Bytes out;
    for (std::size_t i = 0; i < bgrx_pixels.size(); i += 4)
        out.insert(out.end(), {bgrx_pixels[i + 2], bgrx_pixels[i + 1], bgrx_pixels[i], 0xff});
    return out;
}

// Rows of image are image.width pixels long; r must lie inside the image.
Bytes crop(RgbaView image, ScreenRect r) {
    Bytes out;
    for (std::uint32_t y = 0; y < r.height; ++y) {
        const auto* row =
            image.pixels.data() +
            ((static_cast<std::size_t>(r.y) + y) * image.width + static_cast<std::size_t>(r.x)) * 4;
        out.insert(out.end(), row, row + r.width * 4);
    }
    return out;
}

// Automatic is listed with the explicit transports, so each test also covers the default choice.
const std::vector<std::pair<const char*, PixelTransport>> transports = {
    {"automatic", PixelTransport::Automatic},
    {"shared memory by descriptor", PixelTransport::SharedMemoryFd},
    {"System V shared memory", PixelTransport::SharedMemorySysV},
    {"GetImage", PixelTransport::GetImage},
};

class X11ScreenPixels : public X11ScreenLive {
  protected:
    // Width 67 and height 45 give 268-byte rows, so nothing lines up with 8- or 16-pixel blocks by
    // chance.
    static constexpr ScreenRect area{301, 157, 67, 45}; // odd sizes: no lucky alignment
    void SetUp() override {
        X11ScreenLive::SetUp();
        if (IsSkipped())
            return;
        if (!client_->is_bgrx())
            GTEST_SKIP() << "the test draws 24-bit pixels only";
        // Override-redirect, so the pattern's top-left pixel is at screen position area.x, area.y
        // with no frame around it.
        window_ = client_->create(area, true);
        ASSERT_TRUE(client_->map_and_wait(window_));
        pattern_ = pattern_bgrx(area.width, area.height);
        expected_ = as_rgba(pattern_);
    }
    // Other tests share the display and may open windows over ours: redraw on top and try again
    // a few times. A fault in the capture fails every attempt.
    ::testing::AssertionResult captured_pattern(const std::function<Result<Bytes>()>& capture) {
        std::string last;
        for (int attempt = 0; attempt < 5; ++attempt) {
            client_->raise(window_);
            client_->draw(window_, area.width, area.height, pattern_);
            const Result<Bytes> got = capture();
            // A capture that returns an error fails at once without retrying: only a wrong image
            // may be a covering window.
            if (!got)
                return ::testing::AssertionFailure() << app_error_text(got.error());
            if (*got == expected_)
                return ::testing::AssertionSuccess();
            last = first_difference(*got);
        }
        return ::testing::AssertionFailure() << last;
    }

    // Locates the first mismatching byte and reports its whole pixel, got against expected, in R G
    // B A order with x and y inside area.
    std::string first_difference(const Bytes& got) const {
        if (got.size() != expected_.size())
            return fmt::format("{} bytes instead of {}", got.size(), expected_.size());
        const auto at = static_cast<std::size_t>(std::ranges::mismatch(got, expected_).in1 - got.begin());
        const std::size_t pixel = at / 4;
        return fmt::format("pixel ({}, {}) is {:02x} {:02x} {:02x} {:02x}, drawn {:02x} {:02x} {:02x} {:02x}",
                           pixel % area.width, pixel / area.width, got[pixel * 4], got[pixel * 4 + 1],
                           got[pixel * 4 + 2], got[pixel * 4 + 3], expected_[pixel * 4],
                           expected_[pixel * 4 + 1], expected_[pixel * 4 + 2], expected_[pixel * 4 + 3]);
    }

    xcb_window_t window_ = 0;
    Bytes pattern_, expected_;
};

TEST_F(X11ScreenPixels, ARectangleEqualsWhatWasDrawn) {
    for (const auto& [name, transport] : transports) {
        SCOPED_TRACE(name);
        auto source = make_x11_screen_source({.transport = transport});
        const auto capture_area = [&]() -> Result<Bytes> {
            // A monitor whose rect is area makes the source capture exactly that rectangle.
            auto image = source->capture_monitor(MonitorInfo{"", area, 1, false});
            if (!image)
                return fail(image.error());
            EXPECT_EQ(image->width, area.width);
            EXPECT_EQ(image->height, area.height);
            return owned(*image).pixels;
        };
        EXPECT_TRUE(captured_pattern(capture_area));
    }
}

TEST_F(X11ScreenPixels, AWholeMonitorHoldsTheDrawingAtItsPlace) {
    for (const auto& [name, transport] : transports) {
        SCOPED_TRACE(name);
        auto source = make_x11_screen_source({.transport = transport});
        const auto monitors = source->list_monitors();
        ASSERT_TRUE(monitors) << app_error_text(monitors.error());
        const auto capture_monitor_part = [&]() -> Result<Bytes> {
            auto image = source->capture_monitor(monitors->front());
            if (!image)
                return fail(image.error());
            EXPECT_EQ(image->width, monitors->front().rect.width);
            EXPECT_EQ(image->height, monitors->front().rect.height);
            EXPECT_EQ(image->pixels().size(), std::size_t{image->width} * image->height * 4);
            // The monitor is expected to start at 0, 0, so area's screen coordinates are also its
            // position in the image.
            return crop(*image, area);
        };
        EXPECT_TRUE(captured_pattern(capture_monitor_part));
    }
}

// A frame the server wrote into the memory it shares is a pixmap too, which a window of another
// connection draws from: the pixmap's pixels are the frame's bytes as they lie. Other transports
// have no such memory, and no pixmap.
TEST_F(X11ScreenPixels, AFrameInSharedMemoryIsAPixmapOfItsOwnBytes) {
    for (const auto& [name, transport] : transports) {
        SCOPED_TRACE(name);
        auto source = make_x11_screen_source({.transport = transport});
        std::optional<SharedRgba> frame;
        // The frame is copied out of the capture so its pixmap can be read after the comparison
        // succeeds.
        ASSERT_TRUE(captured_pattern([&]() -> Result<Bytes> {
            auto image = source->capture_monitor(MonitorInfo{"", area, 1, false});
            if (!image)
                return fail(image.error());
            frame = *image;
            return owned(*image).pixels;
        }));
        // Only these two transports put frames in memory shared by descriptor, which the server
        // can also expose as a pixmap.
        const bool shares =
            transport == PixelTransport::Automatic || transport == PixelTransport::SharedMemoryFd;
        if (!shares) {
            EXPECT_EQ(frame->x11_pixmap, 0u);
            continue;
        }
        ASSERT_NE(frame->x11_pixmap, 0u);
        xcb_generic_error_t* error = nullptr;
        // Plane mask ~0u reads all planes of the whole frame area.
        auto* reply =
            xcb_get_image_reply(client_->get(),
                                xcb_get_image(client_->get(), XCB_IMAGE_FORMAT_Z_PIXMAP, frame->x11_pixmap, 0,
                                              0, area.width, area.height, ~0u),
                                &error);
        ASSERT_TRUE(reply) << "GetImage of the pixmap failed: error " << (error ? int(error->error_code) : 0);
        // A 32-bit depth pixmap, so its bytes hold the RGBA frame as stored, with no conversion by
        // the server.
        EXPECT_EQ(reply->depth, 32);
        const auto* data = xcb_get_image_data(reply);
        const Bytes read(data, data + xcb_get_image_data_length(reply));
        std::free(reply);
        EXPECT_EQ(read, owned(*frame).pixels);
    }
}

TEST_F(X11ScreenPixels, SeveralThreadsCaptureAtOnce) {
    auto source = make_x11_screen_source();
    client_->raise(window_);
    client_->draw(window_, area.width, area.height, pattern_);
    // One source is shared by all four threads, eight captures each.
    constexpr int threads = 4, rounds = 8;
    std::vector<int> matches(threads, 0);
    std::vector<std::string> errors(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                // Different sizes per thread, so segments of several sizes are in use together.
                const ScreenRect r{area.x, area.y, area.width - static_cast<std::uint32_t>(t), area.height};
                auto image = source->capture_monitor(MonitorInfo{"", r, 1, false});
                if (!image) {
                    errors[t] = app_error_text(image.error());
                    return;
                }
                Bytes want;
                for (std::uint32_t y = 0; y < r.height; ++y) {
                    // Rows of expected_ are area.width pixels long, so a narrower capture compares
                    // with the start of each row.
                    const auto* row = expected_.data() + std::size_t{y} * area.width * 4;
                    want.insert(want.end(), row, row + r.width * 4);
                }
                matches[t] += owned(*image).pixels == want;
            }
        });
    }
    for (auto& w : workers)
        w.join();
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(errors[t], "") << "thread " << t;
        // A window of another test may cover ours now and then; a mix-up between threads would
        // spoil nearly every round.
        EXPECT_GE(matches[t], rounds / 2) << "thread " << t;
    }
}

ino_t file_of(const SharedRgba& image) {
    // The inode names the memory file behind a frame, so two frames share memory when their inodes
    // are equal.
    struct stat status {};
    EXPECT_EQ(fstat(image.memory->fd(), &status), 0);
    return status.st_ino;
}

// Captures reuse their frames' memory files: never one that a frame still holds, whose pixels must
// stay what was on the screen when it was taken.
TEST_F(X11ScreenPixels, AHeldFrameKeepsItsPixelsWhileLaterCapturesReuseMemory) {
    auto source = make_x11_screen_source();
    const MonitorInfo monitor{"", area, 1, false};
    std::optional<SharedRgba> held;
    ASSERT_TRUE(captured_pattern([&]() -> Result<Bytes> {
        auto image = source->capture_monitor(monitor);
        if (!image)
            return fail(image.error());
        held = *image;
        return owned(*image).pixels;
    }));
    // The frame's descriptor is opened read-only, so holders of a frame cannot write its pixels.
    EXPECT_EQ(fcntl(held->memory->fd(), F_GETFL) & O_ACCMODE, O_RDONLY) << "pages get a read-only descriptor";

    // Every byte inverted, so later captures differ from the held frame in each channel.
    Bytes other = pattern_;
    for (auto& b : other)
        b = static_cast<std::uint8_t>(~b);
    std::set<ino_t> later_files;
    for (int i = 0; i < 3; ++i) {
        client_->raise(window_);
        client_->draw(window_, area.width, area.height, other);
        // Each later frame is dropped at the end of its iteration, so the next capture may reuse
        // its file.
        auto later = source->capture_monitor(monitor);
        ASSERT_TRUE(later) << app_error_text(later.error());
        later_files.insert(file_of(*later));
    }
    EXPECT_EQ(owned(*held).pixels, expected_) << "a later capture wrote into a held frame";
    EXPECT_FALSE(later_files.contains(file_of(*held)));
    EXPECT_EQ(later_files.size(), 1u) << "a frame let go is written again by the next capture";

    // Let go, the held frame's file is taken again (the later one is still held here).
    auto still = source->capture_monitor(monitor);
    ASSERT_TRUE(still) << app_error_text(still.error());
    const ino_t freed = file_of(*held);
    held.reset();
    auto reused = source->capture_monitor(monitor);
    ASSERT_TRUE(reused) << app_error_text(reused.error());
    EXPECT_EQ(file_of(*reused), freed);
}

TEST_F(X11ScreenPixels, IdleMemoryGivenBackIsNotWrittenAgain) {
    auto source = make_x11_screen_source();
    const MonitorInfo monitor{"", area, 1, false};
    ino_t let_go = 0;
    {
        // first is dropped at the end of this block, so its file becomes idle.
        auto first = source->capture_monitor(monitor);
        ASSERT_TRUE(first) << app_error_text(first.error());
        let_go = file_of(*first);
    }
    // Idle files are given back here, so the next capture must take a new file rather than the
    // released one.
    source->release_idle_memory();
    ASSERT_TRUE(captured_pattern([&]() -> Result<Bytes> {
        auto image = source->capture_monitor(monitor);
        if (!image)
            return fail(image.error());
        EXPECT_NE(file_of(*image), let_go) << "a released file was kept";
        return owned(*image).pixels;
    }));
}

TEST_F(X11ScreenLive, ARectangleOffTheScreenIsAnErrorAndTheSourceGoesOn) {
    const ScreenRect screen = client_->root_rect();
    for (const auto& [name, transport] : transports) {
        SCOPED_TRACE(name);
        auto source = make_x11_screen_source({.transport = transport});
        // Starts 10 columns before the right edge and is 100 wide, so it runs past the screen.
        const ScreenRect off{static_cast<std::int32_t>(screen.width) - 10, 0, 100, 100};
        const auto image = source->capture_monitor(MonitorInfo{"", off, 1, false});
        ASSERT_FALSE(image);
        const std::string text = app_error_text(image.error());
        EXPECT_TRUE(text.starts_with("X request ")) << text;
        EXPECT_TRUE(text.ends_with(" failed: BadMatch")) << text;
        // A failed request must not spoil the connection: a capture inside the screen right after
        // it must succeed.
        const auto next = source->capture_monitor(MonitorInfo{"", {0, 0, 10, 10}, 1, false});
        EXPECT_TRUE(next) << app_error_text(next.error());
    }
    auto source = make_x11_screen_source();
    // A zero-width rectangle is refused too.
    const auto empty = source->capture_monitor(MonitorInfo{"", {0, 0, 0, 10}, 1, false});
    EXPECT_FALSE(empty);
}

// ---- windows ----

class X11ScreenWindows : public X11ScreenLive {
  protected:
    void SetUp() override {
        X11ScreenLive::SetUp();
        if (IsSkipped())
            return;
        // Only a window manager lists windows; wait for the session's to be up.
        const xcb_atom_t check = client_->atom("_NET_SUPPORTING_WM_CHECK");
        // A window manager announces itself by setting this property on the root to one of its
        // windows.
        const bool managed = TestClient::wait_for([&] {
            auto* r = xcb_get_property_reply(
                client_->get(),
                xcb_get_property(client_->get(), 0, client_->root(), check, XCB_ATOM_WINDOW, 0, 1), nullptr);
            const bool set = r && r->type == XCB_ATOM_WINDOW;
            std::free(r);
            return set;
        });
        if (!managed)
            GTEST_SKIP() << "no window manager on this display";
    }

    // The facility's view of window `id`, once `ready` holds for it.
    std::optional<DesktopWindow> find(ScreenSource& source, xcb_window_t id,
                                      const std::function<bool(const DesktopWindow&)>& ready) {
        // Set before ready is asked, so the last view seen is returned even when ready never held;
        // callers check it again.
        std::optional<DesktopWindow> found;
        TestClient::wait_for([&] {
            const auto windows = source.list_windows();
            if (!windows)
                return false;
            const auto it = std::ranges::find(*windows, id, &DesktopWindow::id);
            if (it == windows->end())
                return false;
            found = *it;
            return ready(*it);
        });
        return found;
    }

    // The window manager's frame around a client: the client's parent, as the server sees it.
    ScreenRect frame_of(xcb_window_t client) {
        auto* tree = xcb_query_tree_reply(client_->get(), xcb_query_tree(client_->get(), client), nullptr);
        // A reparenting window manager puts the client inside its frame; without a tree reply the
        // client itself is used.
        const xcb_window_t frame = tree ? tree->parent : client;
        std::free(tree);
        auto* g = xcb_get_geometry_reply(client_->get(), xcb_get_geometry(client_->get(), frame), nullptr);
        auto* t = xcb_translate_coordinates_reply(
            client_->get(), xcb_translate_coordinates(client_->get(), frame, client_->root(), 0, 0), nullptr);
        ScreenRect r{};
        if (g && t) {
            // The frame's own border is outside its origin and counts as decoration too.
            r = ScreenRect{t->dst_x - g->border_width, t->dst_y - g->border_width,
                           g->width + 2u * g->border_width, g->height + 2u * g->border_width};
        }
        std::free(g);
        std::free(t);
        return r;
    }
};

TEST_F(X11ScreenWindows, AManagedWindowWithItsProperties) {
    const std::string title = "Glintra probe \xC3\x9C\xE2\x9C\x93";
    const xcb_window_t w = client_->create({200, 150, 320, 240}, false);
    // Both title properties are set, and the UTF-8 one is expected to win over the WM_NAME
    // fallback.
    client_->set_text(w, client_->atom("_NET_WM_NAME"), client_->atom("UTF8_STRING"), title);
    client_->set_text(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "fallback");
    // Instance and class, each NUL-terminated: 13+1+12+1 = 27 bytes.
    client_->set_text(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                      std::string_view("glintra_probe\0GlintraProbe\0", 27));
    client_->set_cardinal(w, client_->atom("_NET_WM_PID"), static_cast<std::uint32_t>(getpid()));
    ASSERT_TRUE(client_->map_and_wait(w));

    auto source = make_x11_screen_source();
    // Waits until the window has a rect, since it may be listed before the window manager has
    // placed it.
    const auto found = find(*source, w, [](const DesktopWindow& d) { return d.rect.has_value(); });
    ASSERT_TRUE(found) << "the window manager never listed the window";
    EXPECT_EQ(found->title, title);
    EXPECT_EQ(found->app_name, "GlintraProbe");
    EXPECT_EQ(found->pid, static_cast<std::uint32_t>(getpid()));
    EXPECT_EQ(found->minimized, false);
    ASSERT_TRUE(found->rect);
    // Seen on screen, the window is its frame: title bar and borders included.
    EXPECT_EQ(*found->rect, frame_of(w));
    EXPECT_GE(found->rect->width, 320u);
    EXPECT_GT(found->rect->height, 240u) << "no title bar counted";
}

TEST_F(X11ScreenWindows, Latin1TitleNoPidAndStackingOrder) {
    const xcb_window_t lower = client_->create({100, 100, 200, 200}, false);
    // WM_NAME of type STRING is Latin-1, converted to UTF-8 when listed.
    client_->set_text(lower, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "caf\xE9");
    ASSERT_TRUE(client_->map_and_wait(lower));
    auto source = make_x11_screen_source();
    ASSERT_TRUE(find(*source, lower, [](const DesktopWindow&) { return true; }));

    const xcb_window_t upper = client_->create({150, 150, 200, 200}, false);
    client_->set_text(upper, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "upper");
    ASSERT_TRUE(client_->map_and_wait(upper));
    ASSERT_TRUE(find(*source, upper, [](const DesktopWindow&) { return true; }));

    const auto windows = source->list_windows();
    ASSERT_TRUE(windows) << app_error_text(windows.error());
    const auto at = [&](xcb_window_t id) {
        return std::ranges::find(*windows, id, &DesktopWindow::id) - windows->begin();
    };
    // Windows are listed top of the stack first, so the one mapped last has the smaller index.
    EXPECT_LT(at(upper), at(lower)) << "the window mapped last is on top and comes first";
    const DesktopWindow& l = (*windows)[static_cast<std::size_t>(at(lower))];
    EXPECT_EQ(l.title, "caf\xC3\xA9");
    // No _NET_WM_PID and no WM_CLASS were set, so both are absent rather than empty.
    EXPECT_EQ(l.pid, std::nullopt);
    EXPECT_EQ(l.app_name, std::nullopt);
}

TEST_F(X11ScreenWindows, MinimizedAndOtherWorkspaceWindows) {
    const xcb_window_t w = client_->create({300, 300, 200, 200}, false);
    client_->set_text(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "to be hidden");
    ASSERT_TRUE(client_->map_and_wait(w));
    auto source = make_x11_screen_source();
    ASSERT_TRUE(find(*source, w, [](const DesktopWindow& d) { return d.minimized == false; }));

    // Iconify the way a client asks for it.
    client_->send_to_root(w, client_->atom("WM_CHANGE_STATE"), {3 /* IconicState */, 0, 0, 0, 0});
    const auto hidden = find(*source, w, [](const DesktopWindow& d) { return d.minimized == true; });
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->minimized, true);

    // Another window, sent to another workspace, leaves the list.
    auto* count = xcb_get_property_reply(client_->get(),
                                         xcb_get_property(client_->get(), 0, client_->root(),
                                                          client_->atom("_NET_NUMBER_OF_DESKTOPS"),
                                                          XCB_ATOM_CARDINAL, 0, 1),
                                         nullptr);
    const std::uint32_t desktops =
        count && count->value_len ? *static_cast<std::uint32_t*>(xcb_get_property_value(count)) : 1;
    std::free(count);
    if (desktops < 2)
        GTEST_SKIP() << "the window manager has one workspace";
    const xcb_window_t away = client_->create({320, 320, 200, 200}, false);
    ASSERT_TRUE(client_->map_and_wait(away));
    ASSERT_TRUE(find(*source, away, [](const DesktopWindow&) { return true; }));
    auto* current = xcb_get_property_reply(client_->get(),
                                           xcb_get_property(client_->get(), 0, client_->root(),
                                                            client_->atom("_NET_CURRENT_DESKTOP"),
                                                            XCB_ATOM_CARDINAL, 0, 1),
                                           nullptr);
    const std::uint32_t here =
        current && current->value_len ? *static_cast<std::uint32_t*>(xcb_get_property_value(current)) : 0;
    std::free(current);
    // Data word 0 is the target workspace, the one after the current, wrapping at desktops; word 1
    // value 2 marks the request as coming from a user action.
    client_->send_to_root(away, client_->atom("_NET_WM_DESKTOP"), {(here + 1) % desktops, 2, 0, 0, 0});
    const bool gone = TestClient::wait_for([&] {
        const auto windows = source->list_windows();
        return windows && std::ranges::find(*windows, away, &DesktopWindow::id) == windows->end();
    });
    EXPECT_TRUE(gone) << "a window on another workspace is still listed";
    // A minimized window is still on the current workspace, so it must still be listed.
    EXPECT_TRUE(find(*source, w, [](const DesktopWindow&) { return true; }))
        << "the minimized window stays listed";
}

} // namespace
} // namespace glintra
