// Pin windows built for real under the virtual display: where they stand, how large they are, and
// what a second window with a pin's label gets.
#include "overlay/pins.h"

#include "shell/runtime.h"
#include "shell_integration/harness.h"

#include <functional>
#include <map>
#include <tuple>

namespace shell_test {
namespace {

using namespace std::chrono_literals;

auto as_tuple(const shell::PhysicalRect& r) { return std::tuple{r.x, r.y, r.width, r.height}; }

TEST_F(ShellTest, PinWindowsStandAtTheTruncatedCornerAtLeast40PixelsWide) {
    // The virtual display is 1920 × 1080 at scale 1, where physical and logical pixels agree.
    struct Case {
        std::string label;
        double x, y, w, h;
        shell::PhysicalRect expected;
    };
    const std::vector<Case> cases = {
        {"pin-narrow", 100.7, 50.2, 12, 300, {100, 50, 40, 300}},
        {"pin-empty", 600.99, 400.5, 0, 0, {600, 400, 40, 40}},
        {"pin-wide", 1000.2, 700.8, 250, 120, {1000, 700, 250, 120}},
    };
    std::vector<std::string> answers;
    std::map<std::string, shell::PhysicalRect> rects;
    std::map<std::string, bool> visible;
    // Reads every pin's place until all stand where expected or a few seconds have passed: the
    // window manager places them in its own time, slower on a busy machine.
    std::function<void(int)> look = [&](int left) {
        later(100ms, [&, left] {
            bool placed = true;
            for (const auto& c : cases) {
                shell::Window window(c.label);
                rects[c.label] = window.outer_rect_physical().value_or(shell::PhysicalRect{});
                visible[c.label] = window.is_visible().value_or(false);
                placed = placed && as_tuple(rects[c.label]) == as_tuple(c.expected);
            }
            if (placed || left == 0) return shell::App::get().exit(0);
            look(left - 1);
        });
    };
    const int code = run(config(scripted_page("index", "")), [&](shell::App& app) {
        // The window is made from a blocking thread, the way the pin action runs.
        shell::runtime::spawn([&] {
            for (const auto& c : cases) {
                auto made = glintra::create_pin_window(app, c.label, c.x, c.y, c.w, c.h);
                answers.push_back(made ? "" : glintra::app_error_text(made.error()));
            }
            auto again = glintra::create_pin_window(app, "pin-narrow", 0, 0, 100, 100);
            answers.push_back(again ? "" : glintra::app_error_text(again.error()));
            look(50);
        });
    });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(answers, (std::vector<std::string>{"", "", "", "a window labelled `pin-narrow` already exists"}));
    for (const auto& c : cases) {
        EXPECT_EQ(as_tuple(rects[c.label]), as_tuple(c.expected)) << c.label;
        EXPECT_TRUE(visible[c.label]) << c.label;
    }
}

} // namespace
} // namespace shell_test
