// The clipboard as other programs see it: images and text are put on the CLIPBOARD selection from a
// worker thread while this process's main thread runs the GTK loop, and read back with xclip.
// Needs a display (the tests run inside scripts/with-session).
#include "output/codec.h"
#include "shell/main_thread.h"
#include "shell/services/clipboard.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using glintra::RgbaBuffer;
using Bytes = std::vector<std::uint8_t>;

const std::string conversion_text =
    "The image or the text that was about the be transferred to/from the clipboard "
    "could not be converted to the appropriate format.";
const std::string not_supported_text =
    "The selected clipboard is not supported with the current system configuration.";

RgbaBuffer test_image(std::uint32_t width, std::uint32_t height, unsigned seed) {
    RgbaBuffer image{width, height, Bytes(std::size_t(width) * height * 4)};
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>((i / 4 % width) * 3 + (random() & 7));
    return image;
}

struct Output {
    int status = -1;
    Bytes bytes;
};

// Runs a shell command and collects its standard output.
Output run(const std::string& command) {
    Output out;
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return out;
    char block[65536];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, pipe.get())) > 0;)
        out.bytes.insert(out.bytes.end(), block, block + got);
    const int status = pclose(pipe.release());
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

Output xclip_read(const std::string& target) {
    return run("timeout 20 xclip -selection clipboard -t '" + target + "' -o 2>/dev/null");
}

std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Runs work on a worker thread while this thread, the GTK main thread, serves the clipboard.
void with_main_loop(const std::function<void()>& work) {
    std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(g_main_loop_new(nullptr, FALSE),
                                                                  g_main_loop_unref);
    std::jthread worker([&] {
        work();
        shell::post_main([l = loop.get()] { g_main_loop_quit(l); });
    });
    g_main_loop_run(loop.get());
}

class Clipboard : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!gtk_init_check(nullptr, nullptr))
            GTEST_SKIP() << "no display: run inside scripts/with-session";
    }
};

// Everything that takes the selection is in this one case, so that parallel test processes never
// fight over it.
TEST_F(Clipboard, OtherProgramsReadWhatWasPut) {
    struct ImageCase {
        const char* name;
        RgbaBuffer image;
    };
    // The large one is more than the X server takes in one transfer, so it is sent in increments.
    const ImageCase cases[] = {{"small", test_image(7, 3, 1)}, {"large", test_image(1920, 1080, 2)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        with_main_loop([&] {
            const auto copied = glintra::copy_image_to_clipboard(c.image);
            ASSERT_TRUE(copied) << glintra::app_error_text(copied.error());

            const auto targets = xclip_read("TARGETS");
            EXPECT_EQ(0, targets.status);
            EXPECT_NE(std::string::npos, text(targets.bytes).find("image/png")) << text(targets.bytes);

            const auto first = xclip_read("image/png");
            ASSERT_EQ(0, first.status);
            const auto decoded = glintra::decode_png(first.bytes);
            ASSERT_TRUE(decoded) << glintra::app_error_text(decoded.error());
            EXPECT_TRUE(*decoded == c.image);
            // The bytes offered are the encoder's, served as they are on every request.
            EXPECT_TRUE(first.bytes == *glintra::encode_png(c.image));
            EXPECT_TRUE(xclip_read("image/png").bytes == first.bytes);
        });
    }

    // A file from the history, here a JPEG: its pixels arrive as PNG.
    const test_support::TempFolder dir("clipboard_test");
    const RgbaBuffer flat{16, 8, Bytes(16 * 8 * 4, 200)};
    ASSERT_TRUE(glintra::write_image(flat, dir / "shot.JPG", 95));
    with_main_loop([&] {
        const auto copied = glintra::copy_image_file((dir / "shot.JPG").string());
        ASSERT_TRUE(copied) << glintra::app_error_text(copied.error());
        const auto read = glintra::decode_png(xclip_read("image/png").bytes);
        ASSERT_TRUE(read);
        EXPECT_EQ(16u, read->width);
        EXPECT_EQ(8u, read->height);
        for (std::size_t i = 0; i < read->pixels.size(); ++i)
            ASSERT_NEAR(i % 4 == 3 ? 255 : 200, read->pixels[i], 2) << "byte " << i;
    });

    // Text replaces the image.
    const std::string words = "Grüße\nzwei Zeilen, ein Tab\t";
    with_main_loop([&] {
        auto clipboard = shell::Clipboard::open();
        ASSERT_TRUE(clipboard);
        ASSERT_TRUE(clipboard->set_text(words));
        const auto read = xclip_read("UTF8_STRING");
        EXPECT_EQ(0, read.status);
        EXPECT_EQ(words, text(read.bytes));
        EXPECT_NE(0, xclip_read("image/png").status) << "the image is no longer offered";
    });
}

TEST_F(Clipboard, RefusesWhatCannotBeConverted) {
    struct Case {
        const char* name;
        RgbaBuffer image;
    };
    const Case cases[] = {
        {"no_width", RgbaBuffer{0, 4, {}}},
        {"no_height", RgbaBuffer{4, 0, {}}},
        {"no_pixels", RgbaBuffer{2, 2, {}}},
        {"short_buffer", RgbaBuffer{2, 2, Bytes(12)}},
    };
    for (const auto& c : cases) {
        const auto copied = glintra::copy_image_to_clipboard(c.image);
        ASSERT_FALSE(copied) << c.name;
        EXPECT_EQ(glintra::AppError::Kind::Message, copied.error().kind()) << c.name;
        EXPECT_EQ("Clipboard error: " + conversion_text, glintra::app_error_text(copied.error())) << c.name;
    }
    auto clipboard = shell::Clipboard::open();
    ASSERT_TRUE(clipboard);
    EXPECT_EQ(conversion_text, clipboard->set_image_png({}, 4, 4).error().text);
    EXPECT_EQ(conversion_text, clipboard->set_image_png(Bytes{1, 2, 3}, 0, 4).error().text);
    EXPECT_EQ(conversion_text, clipboard->set_text("bad \xff byte").error().text);
}

TEST_F(Clipboard, HistoryFileThatIsGoneFailsWithTheFileError) {
    const auto copied = glintra::copy_image_file("/nonexistent/glintra/shot.png");
    ASSERT_FALSE(copied);
    EXPECT_EQ(glintra::AppError::Kind::Image, copied.error().kind());
    EXPECT_EQ("No such file or directory (os error 2)", glintra::app_error_text(copied.error()));
}

// Exits 0 when copying fails with the unsupported text alone, as it must before GTK has a display.
[[noreturn]] void copy_without_display() {
    const auto copied = glintra::copy_image_to_clipboard(test_image(2, 2, 3));
    const bool ok = !copied && copied.error().kind() == glintra::AppError::Kind::Message &&
                    glintra::app_error_text(copied.error()) == not_supported_text;
    std::_Exit(ok ? 0 : 1);
}

TEST(ClipboardWithoutDisplay, FailsWithTheUnsupportedTextAlone) {
    // A fresh process, in which GTK was never given a display.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(copy_without_display(), ::testing::ExitedWithCode(0), "");
}

TEST(ClipboardTexts, EveryFailureHasTheFacilityText) {
    using enum shell::ClipboardFailure;
    EXPECT_EQ("The clipboard contents were not available in the requested format or the clipboard is empty.",
              shell::clipboard_failure_text(ContentNotAvailable));
    EXPECT_EQ(not_supported_text, shell::clipboard_failure_text(NotSupported));
    EXPECT_EQ("The native clipboard is not accessible due to being held by another party.",
              shell::clipboard_failure_text(Occupied));
    EXPECT_EQ(conversion_text, shell::clipboard_failure_text(ConversionFailure));
    EXPECT_EQ("Unknown error while interacting with the clipboard: lost connection",
              shell::clipboard_failure_text(Other, "lost connection"));
}

} // namespace
