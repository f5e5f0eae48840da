// How long another program waits for a large screenshot on the clipboard: a 3840 × 2160 image is
// put on the CLIPBOARD selection, then `xclip` reads it as image/png; median of several reads.
// Prints "name=value unit" lines. Run inside a display (scripts/with-session).
#include "output/codec.h"
#include "shell/main_thread.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <gtk/gtk.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Builds 4-byte pixels mixing flat panels, gradients and dense dark marks, so the PNG put on the
// clipboard has varied content to compress rather than one flat colour.
glintra::RgbaBuffer screenshot_like(std::uint32_t width, std::uint32_t height) {
    glintra::RgbaBuffer image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            auto* p = &image.pixels[(std::size_t{y} * width + x) * 4];
            // Panels are 240×180 cells on a diagonal period of three: cell (0,0) is a panel, (1,0)
            // and (2,0) are not, and (3,0) is one again.
            const bool panel = (x / 240 + y / 180) % 3 == 0;
            // Marks cover 11 of every 18 rows and only the first 420 of every 600 columns.
            const bool text = (y % 18 < 11) && ((x * 7 + y * 3) % 13 < 5) && (x % 600 < 420);
            const std::uint8_t shade = panel ? 236 : static_cast<std::uint8_t>((x + y) / 24);
            p[0] = text ? 20 : shade;
            // The green sum is cast to eight bits, so it wraps: a shade of 249 plus y % 64 of 63
            // gives 56.
            p[1] = text ? 20 : static_cast<std::uint8_t>(shade + (panel ? 0 : y % 64));
            p[2] = text ? 28 : static_cast<std::uint8_t>(panel ? 240 : 180 - x % 90);
            p[3] = 255;
        }
    }
    return image;
}

double read_ms() {
    const auto began = std::chrono::steady_clock::now();
    // Times the whole xclip process, its start-up included, with its output thrown away.
    const int status = std::system("xclip -selection clipboard -t image/png -o > /dev/null 2>&1");
    const auto ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    return status == 0 ? ms : -1;
}

} // namespace

int main() {
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("clipboard_bench: no display\n", stderr);
        return 1;
    }
    const auto image = screenshot_like(3840, 2160);
    std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(g_main_loop_new(nullptr, FALSE),
                                                                  g_main_loop_unref);
    std::vector<double> reads;
    bool copied = false;
    // The copy and the reads run off the main thread, which stays in the GLib main loop; once the
    // reads are done, the worker ends that loop with a posted quit.
    std::jthread worker([&] {
        copied = glintra::copy_image_to_clipboard(image).has_value();
        for (int i = 0; copied && i < 5; ++i)
            reads.push_back(read_ms());
        shell::post_main([l = loop.get()] { g_main_loop_quit(l); });
    });
    g_main_loop_run(loop.get());
    worker.join();
    // A failed read returns -1, so a single failure makes the minimum negative and prints n/a
    // instead of a median.
    if (!copied || reads.empty() || *std::min_element(reads.begin(), reads.end()) < 0) {
        std::puts("clipboard_xclip_read_3840x2160_ms=n/a ms");
        return 1;
    }
    std::sort(reads.begin(), reads.end());
    // With five reads, index 2 of the sorted list is the middle one.
    std::printf("clipboard_xclip_read_3840x2160_ms=%.1f ms\n", reads[reads.size() / 2]);
    return 0;
}
