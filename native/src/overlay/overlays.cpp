#include "overlay/overlays.h"

#include "core/capture_state.h"
#include "overlay/toast.h"
#include "shell/log.h"
#include "shell/main_thread.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace glintra {

namespace {

constexpr const char* log_target = "glintra_lib::overlay";
// How long a capture's overlays wait for their pages before they are shown without them. A test sets
// GLINTRA_TEST_OVERLAY_FALLBACK_MS (milliseconds) where it needs the fallback to come only after
// something it waits for, whatever the machine's load.
std::chrono::nanoseconds fallback_delay() {
    static const std::chrono::nanoseconds delay = [] {
        const char* wanted = std::getenv("GLINTRA_TEST_OVERLAY_FALLBACK_MS");
        if (!wanted || !*wanted)
            return std::chrono::nanoseconds(std::chrono::milliseconds(1500));
        return std::chrono::nanoseconds(std::chrono::milliseconds(std::strtoll(wanted, nullptr, 10)));
    }();
    return delay;
}
// What the overlay page lays over the frozen frame outside the selection (its DIM), as red, green,
// blue and alpha: the window paints the same before its page is there.
constexpr std::array<double, 4> frame_dim{0, 0, 0, 0.35};
// How long an overlay waits for a keyboard another client holds, and how often it asks.
constexpr std::chrono::milliseconds keyboard_wait{1000};
constexpr std::chrono::milliseconds keyboard_retry{50};
constexpr std::string_view keyboard_taken_toast = "Keyboard taken; the mouse still works";

// The overlays whose page said it is ready, or that were shown without it (main thread only). On
// Wayland an overlay is on the screen from the start: being visible no longer tells it.
std::set<std::string>& ready_overlays() {
    static std::set<std::string> labels;
    return labels;
}

// The overlays whose keyboard is watched, or was, since their capture took them (main thread only).
std::set<std::string>& keyboard_watched() {
    static std::set<std::string> labels;
    return labels;
}

// Keys reach an overlay through its focus, unless another client holds the keyboard (a menu left
// open, a program that grabbed it): then nothing the user types arrives, Escape included. Such a
// grab is often let go a moment later, so the keyboard is asked again for a short while before the
// user is told that only the mouse works. Main thread.
void watch_keyboard(const std::string& label, std::chrono::steady_clock::time_point until) {
    shell::Window window(label);
    auto visible = window.is_visible();
    auto keyboard = window.keyboard();
    if (!visible || !*visible || !keyboard || *keyboard == shell::Keyboard::Free)
        return;
    if (std::chrono::steady_clock::now() < until) {
        shell::post_main_after(keyboard_retry, [label, until] { watch_keyboard(label, until); });
        return;
    }
    if (*keyboard != shell::Keyboard::Taken)
        return;
    shell::log::warn(log_target, "{}: another program holds the keyboard; keys do not reach the overlay",
                     label);
    show_toast(shell::App::get(), keyboard_taken_toast);
}

// Watches the keyboard of an overlay given the focus, once per capture. Main thread.
void watch_keyboard(const std::string& label) {
    if (keyboard_watched().insert(label).second)
        watch_keyboard(label, std::chrono::steady_clock::now() + keyboard_wait);
}

// "Some((x, y)) Some((w, h))", or "None" for a value that could not be read.
std::string describe_outer(const shell::Window& window) {
    auto rect = shell::run_on_main([&] { return window.outer_rect_physical(); });
    if (!rect)
        return "None None";
    return fmt::format("Some(({}, {})) Some(({}, {}))", rect->x, rect->y, rect->width, rect->height);
}

// For the tests of a capture that fails halfway through building its overlays: with
// GLINTRA_TEST_FAIL_OVERLAY set to a label, the first overlay of that label fails right after its
// window is built, as a failed placement would.
shell::Result<void> fail_if_test_asks(const std::string& label) {
    static std::atomic<bool> spent{false};
    const char* wanted = std::getenv("GLINTRA_TEST_FAIL_OVERLAY");
    if (!wanted || label != wanted || spent.exchange(true))
        return {};
    return shell::fail(fmt::format("{} could not be placed (GLINTRA_TEST_FAIL_OVERLAY)", label));
}

// The prepared overlays no capture has taken yet, with the placement each was built for (main
// thread only). A label stays here until a capture takes or replaces its window, or it is closed;
// its window may have gone meanwhile (its page ended).
std::map<std::string, OverlayPlacement>& prepared_overlays() {
    static std::map<std::string, OverlayPlacement> placements;
    return placements;
}

// The prepared window of the placement's label, when it was placed alike and still exists; a
// prepared window placed otherwise (its monitor changed) is destroyed. The label is no longer
// prepared afterwards either way. Main thread.
std::optional<shell::Window> take_prepared(const OverlayPlacement& p) {
    auto entry = prepared_overlays().find(p.label);
    if (entry == prepared_overlays().end())
        return std::nullopt;
    const bool alike = entry->second == p;
    prepared_overlays().erase(entry);
    auto window = shell::get_window(p.label);
    if (window && alike)
        return window;
    if (window) {
        shell::log::info(log_target, "prepared {} was placed for another monitor; building it again",
                         p.label);
        (void)window->destroy();
    }
    return std::nullopt;
}

// Builds the hidden window of one overlay at its monitor's place (X11). Main thread.
shell::Result<shell::Window> build_placed_overlay(const OverlayPlacement& p) {
    auto attributes = overlay_window_attributes(p.label);
    // Its page is laid out at the monitor's size before the window shows, rather than at 0 × 0 and
    // then again once it is shown.
    attributes.inner_size = shell::Size{p.width / p.scale_factor, p.height / p.scale_factor};
    auto window = shell::create_window(attributes);
    if (!window)
        return window;
    if (auto moved = window->set_position_physical(p.x, p.y); !moved)
        return std::unexpected(moved.error());
    if (auto sized = window->set_size_physical(p.width, p.height); !sized)
        return std::unexpected(sized.error());
    return window;
}

// Builds one overlay's window: hidden and placed at its monitor on X11; on Wayland a surface of the
// desktop's top layer. Main thread.
shell::Result<shell::Window> build_overlay(const OverlayPlacement& p) {
    if (!shell::wayland_display())
        return build_placed_overlay(p);
    // Clients cannot place windows on Wayland: the overlay covers its output as a surface of the
    // desktop's top layer, found by the output's logical origin.
    auto attributes = overlay_window_attributes(p.label);
    attributes.layer =
        shell::DesktopLayer{shell::Point{p.x / p.scale_factor, p.y / p.scale_factor}, true, 0, true};
    // A web view whose surface is not on the screen does not run its page on Wayland: the overlay
    // is shown at once, at its output's size and scale, and lets the screen show through until its
    // page draws the frozen frame over it.
    attributes.inner_size = shell::Size{p.width / p.scale_factor, p.height / p.scale_factor};
    attributes.visible = true;
    attributes.transparent = true;
    return shell::create_window(attributes);
}

std::string describe_delay(std::chrono::nanoseconds delay) {
    return fmt::format("{}s", std::chrono::duration<double>(delay).count());
}

} // namespace

std::vector<OverlayPlacement> collect_overlay_placements(const std::vector<std::string>& labels,
                                                         const std::map<std::string, CapturedFrame>& frames) {
    std::vector<OverlayPlacement> placements;
    for (const auto& label : labels) {
        auto frame = frames.find(label);
        if (frame == frames.end())
            continue;
        const auto& f = frame->second;
        placements.push_back({label, f.x, f.y, f.width, f.height, f.scale_factor, f.is_primary});
    }
    return placements;
}

shell::WindowAttributes overlay_window_attributes(const std::string& label) {
    shell::WindowAttributes attributes;
    attributes.label = label;
    attributes.title = "Glintra";
    attributes.decorations = false;
    attributes.resizable = false;
    attributes.always_on_top = true;
    attributes.all_workspaces = true;
    attributes.skip_taskbar = true;
    attributes.visible = false;
    // One is made for every capture.
    attributes.reuse_view = true;
    return attributes;
}

namespace {

// A stand-in for the window that shows the frozen frame, dimmed as its page dims it, and whether it
// is drawn yet: on X11 the server draws it from the frame's own memory where it can, otherwise it is
// drawn into memory of its own (show_frozen_frame). None when there is no memory for it. X11 only;
// main thread.
std::optional<std::pair<shell::StandIn, bool>>
frozen_frame_stand_in(shell::Window& window, const SharedRgba& image, const OverlayPlacement& p) {
    const int width = static_cast<int>(image.width);
    const int height = static_cast<int>(image.height);
    if (image.x11_pixmap) {
        auto on_server = window.x11_pixmap_stand_in(image.x11_pixmap, width, height, frame_dim, image.memory);
        if (on_server)
            return std::pair{std::move(*on_server), true};
        shell::log::warn(log_target, "{} draws the frozen frame itself: {}", p.label, on_server.error().text);
    }
    auto blank = window.blank_stand_in(width, height);
    if (!blank) {
        shell::log::warn(log_target, "{} waits for its page: {}", p.label, blank.error().text);
        return std::nullopt;
    }
    return std::pair{std::move(*blank), false};
}

// Draws the frozen frame in the window's stand-in here, off the main thread, unless it is drawn,
// and shows it there; false when a newer request has closed the window meanwhile. A frame that
// cannot be drawn leaves the window to wait for its page.
Result<bool> show_frozen_frame(shell::Window& window, shell::StandIn& stand_in, bool drawn,
                               const SharedRgba& image, const OverlayPlacement& p,
                               const std::function<bool()>& current) {
    if (auto done = drawn ? shell::Result<void>{} : stand_in.draw(image.pixels(), frame_dim); !done) {
        shell::log::warn(log_target, "{} waits for its page: {}", p.label, done.error().text);
        return true;
    }
    auto shown = shell::run_on_main([&]() -> shell::Result<bool> {
        if (!current())
            return false;
        if (auto done = window.show_stand_in(stand_in); !done)
            return std::unexpected(done.error());
        shell::log::info(log_target, "{} shows the frozen frame until its page is ready", p.label);
        if (p.is_primary) {
            (void)window.set_focus();
            watch_keyboard(p.label);
        }
        return true;
    });
    if (!shown)
        return fail(shown.error());
    return *shown;
}

} // namespace

Result<bool> open_overlay_windows(shell::App& app, const std::vector<std::string>& labels,
                                  const std::function<bool()>& current) {
    const auto started = std::chrono::steady_clock::now();
    std::vector<OverlayPlacement> placements;
    std::vector<SharedRgba> images;
    {
        auto frames = app.state<CaptureState>()->frames.lock();
        if (!frames)
            return fail("Frame lock poisoned");
        placements = collect_overlay_placements(labels, **frames);
        for (const auto& p : placements)
            images.push_back((*frames)->at(p.label).image);
    }
    const bool wayland = shell::run_on_main([] { return shell::wayland_display(); });
    for (std::size_t i = 0; i < placements.size(); ++i) {
        const OverlayPlacement& p = placements[i];
        const SharedRgba& image = images[i];
        // On X11 the window shows the frozen frame, dimmed as its page dims it, from the moment it
        // is mapped; the page is drawn over it once it is ready. (On Wayland the overlay is on the
        // screen from the start, transparent until its page draws.)
        std::optional<std::pair<shell::StandIn, bool>> stand_in; // and whether it is drawn
        auto placed = shell::run_on_main([&]() -> shell::Result<std::optional<shell::Window>> {
            // Asked on the main thread, where a newer request claims the state and closes the
            // overlays there are: an overlay of a replaced capture is closed by that claim or is
            // never built.
            if (!current())
                return std::nullopt;
            keyboard_watched().erase(p.label);
            auto window = take_prepared(p);
            if (!window) {
                ready_overlays().erase(p.label);
                auto built = build_overlay(p);
                if (!built)
                    return std::unexpected(built.error());
                window = *built;
            }
            if (auto hooked = fail_if_test_asks(p.label); !hooked)
                return std::unexpected(hooked.error());
            if (!wayland)
                stand_in = frozen_frame_stand_in(*window, image, p);
            return window;
        });
        if (!placed)
            return fail(placed.error());
        if (!*placed)
            return false;
        if (stand_in) {
            auto shown = show_frozen_frame(**placed, stand_in->first, stand_in->second, image, p, current);
            if (!shown)
                return fail(shown.error());
            if (!*shown)
                return false;
        }
        if (shell::log::enabled(shell::log::Level::Info)) {
            shell::log::info(log_target, "overlay {}: monitor=({},{} {}x{}) window={}", p.label, p.x, p.y,
                             p.width, p.height, describe_outer(**placed));
        }
    }
    // Prepared overlays of monitors that are gone.
    shell::run_on_main([] { close_prepared_overlays(); });
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    shell::log::info(log_target, "overlay_ms={}", elapsed.count());
    std::thread([current] { overlay_fallback_timer(fallback_delay(), current); }).detach();
    return true;
}

void prepare_overlay_windows(const std::vector<OverlayPlacement>& placements) {
    if (shell::wayland_display())
        return;
    for (const auto& p : placements) {
        if (shell::get_window(p.label))
            continue;
        auto window = build_placed_overlay(p);
        if (!window) {
            // A capture builds it then, and says what fails.
            shell::log::warn(log_target, "cannot prepare {}: {}", p.label, window.error().text);
            if (auto built = shell::get_window(p.label))
                (void)built->destroy();
            continue;
        }
        // What an earlier overlay of the label reported says nothing of this one.
        ready_overlays().erase(p.label);
        prepared_overlays()[p.label] = p;
        shell::log::info(log_target, "{} prepared for the next capture", p.label);
    }
}

bool overlay_prepared(const std::string& label) {
    return prepared_overlays().contains(label);
}

void close_prepared_overlays() {
    for (const auto& [label, placement] : std::exchange(prepared_overlays(), {})) {
        if (auto window = shell::get_window(label))
            (void)window->destroy();
    }
}

namespace {

// `unready_grace`, for the fallback: the page has not asked to be shown, and gets as long again once it
// runs before its window reveals it (Window::show_unready). None: the page asked.
Result<void> show_overlay(shell::Window& window, bool focus,
                          std::optional<std::chrono::milliseconds> unready_grace) {
    auto shown = shell::run_on_main([&] {
        ready_overlays().insert(window.label());
        return unready_grace ? window.show_unready(*unready_grace) : window.show();
    });
    if (!shown)
        return fail(shown.error());
    if (shell::log::enabled(shell::log::Level::Info)) {
        shell::log::info(log_target, "overlay shown: {} {}", window.label(), describe_outer(window));
    }
    if (focus) {
        auto focused = shell::run_on_main([&] {
            auto done = window.set_focus();
            if (done)
                watch_keyboard(window.label());
            return done;
        });
        if (!focused)
            return fail(focused.error());
    }
    return {};
}

} // namespace

Result<void> show_overlay(shell::Window& window, bool focus) {
    return show_overlay(window, focus, std::nullopt);
}

void overlay_fallback_timer(std::chrono::nanoseconds delay, const std::function<bool()>& current) {
    std::this_thread::sleep_for(delay);
    auto labels = shell::run_on_main([&] {
        std::vector<std::string> waiting;
        if (!current())
            return waiting;
        for (auto& label : shell::window_labels()) {
            if (label.starts_with("overlay-") && !ready_overlays().contains(label) &&
                !overlay_prepared(label))
                waiting.push_back(std::move(label));
        }
        return waiting;
    });
    for (const auto& label : labels) {
        shell::Window window(label);
        shell::log::warn(log_target, "{} not ready after {}, showing anyway", label, describe_delay(delay));
        (void)show_overlay(window, true, std::chrono::duration_cast<std::chrono::milliseconds>(delay));
    }
}

} // namespace glintra
