// Pin windows built for real under the virtual display: where they stand, how large they are, and
// what a second window with a pin's label gets.
#include "overlay/pins.h"

#include "shell/main_thread.h"
#include "shell/runtime.h"
#include "shell_integration/harness.h"

#include <functional>
#include <map>
#include <tuple>

namespace shell_test {
namespace {

using namespace std::chrono_literals;

auto as_tuple(const shell::PhysicalRect& r) {
    return std::tuple{r.x, r.y, r.width, r.height};
}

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
            if (placed || left == 0)
                return shell::App::get().exit(0);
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
    EXPECT_EQ(answers,
              (std::vector<std::string>{"", "", "", "a window labelled `pin-narrow` already exists"}));
    for (const auto& c : cases) {
        EXPECT_EQ(as_tuple(rects[c.label]), as_tuple(c.expected)) << c.label;
        EXPECT_TRUE(visible[c.label]) << c.label;
    }
}

// The page of every pin here reports its label and viewport, then loads an image that the "slow"
// scheme answers only when the test says so: the page has not finished loading until then.
constexpr const char* held_image_page = R"js(
report({ label: S.label, size: [innerWidth, innerHeight] });
const held = new Image();
held.src = "slow://localhost/" + S.label;
document.documentElement.appendChild(held);
)js";

TEST_F(ShellTest, APinWindowIsShownOnceItsPageHasLoadedOrWhenTheLoadNeverEnds) {
    // Two pins: the image of "pin-loads" is answered a little after it is asked for, that of
    // "pin-stuck" never while the test looks.
    std::map<std::string, std::shared_ptr<shell::SchemeResponder>> held;
    std::map<std::string, bool> visible_when_asked, visible_before_answer, visible;
    bool stuck_was_held = false;
    builder.scheme("slow", [&](shell::SchemeRequest request,
                               std::shared_ptr<shell::SchemeResponder> responder) {
        const std::string label = request.path.substr(1);
        shell::post_main([&, label, responder] {
            held[label] = responder;
            visible_when_asked[label] = shell::Window(label).is_visible().value_or(true);
            if (label != "pin-loads")
                return;
            later(300ms, [&] {
                visible_before_answer["pin-loads"] = shell::Window("pin-loads").is_visible().value_or(true);
                held["pin-loads"]->respond({404, {}, {}});
            });
        });
    });
    std::function<void(int)> look = [&](int left) {
        later(100ms, [&, left] {
            for (const char* label : {"pin-loads", "pin-stuck"})
                visible[label] = shell::Window(label).is_visible().value_or(false);
            if ((visible["pin-loads"] && visible["pin-stuck"]) || left == 0) {
                stuck_was_held = held.contains("pin-stuck");
                held.clear(); // answered while the application still runs
                return shell::App::get().exit(0);
            }
            look(left - 1);
        });
    };
    auto page_config = config(scripted_page("index", held_image_page));
    page_config.csp.push_back({"img-src", {"slow:"}});
    std::vector<std::string> answers;
    const int code = run(std::move(page_config), [&](shell::App& app) {
        shell::runtime::spawn([&] {
            for (const char* label : {"pin-loads", "pin-stuck"}) {
                auto made = glintra::create_pin_window(app, label, 200, 100, 250, 120);
                answers.push_back(made ? "" : glintra::app_error_text(made.error()));
            }
            look(150);
        });
    });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(answers, (std::vector<std::string>{"", ""}));
    // Hidden while the page loads; the page has its size all the same.
    EXPECT_EQ(visible_when_asked, (std::map<std::string, bool>{{"pin-loads", false}, {"pin-stuck", false}}));
    EXPECT_EQ(visible_before_answer, (std::map<std::string, bool>{{"pin-loads", false}}));
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& report : reports)
        EXPECT_EQ(report["size"], Json::parse("[250, 120]")) << report.dump();
    // Shown once loaded, and in the end without the load.
    EXPECT_TRUE(visible["pin-loads"]);
    EXPECT_TRUE(visible["pin-stuck"]);
    EXPECT_TRUE(stuck_was_held);
}

} // namespace
} // namespace shell_test
