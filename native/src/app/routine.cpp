#include "app/routine.h"

#include "app/commands.h"
#include "app/requests.h"
#include "app/settings_app.h"
#include "capture/frames.h"
#include "history/history.h"
#include "output/codec.h"
#include "output/files.h"
#include "overlay/overlays.h"
#include "overlay/toast.h"
#include "shell/log.h"
#include "shell/main_thread.h"
#include "shell/pointer.h"
#include "shell/runtime.h"
#include "shell/services/clipboard.h"
#include "shell/stand_in.h"
#include "shell/web_process.h"
#include "shell/window.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <future>
#include <glib.h>
#include <map>
#include <optional>
#include <thread>
#include <unistd.h>

namespace glintra {

namespace {

constexpr const char* log_target = "glintra_lib";
constexpr const char* capture_target = "glintra_lib::capture";

// A full-screen capture on a desktop that lets a program set the clipboard only from a window the
// user gave input to: the file is saved, and the user is told the clipboard was left as it was. The
// toast's pill shows one short line; the log says it whole.
constexpr std::string_view full_screen_not_copied_toast = "Full screen saved; clipboard not set";
constexpr std::string_view full_screen_not_copied_log =
    "Full screen saved; this desktop does not let Glintra set the clipboard without a window (its "
    "compositor offers no data control), so the clipboard was not set";
// A wait a test may shorten: its variable, in milliseconds, when set.
std::chrono::milliseconds test_wait(const char* variable, std::chrono::milliseconds usual) {
    const char* wanted = std::getenv(variable);
    if (!wanted || !*wanted)
        return usual;
    return std::chrono::milliseconds(std::strtoll(wanted, nullptr, 10));
}
// How long the web process of the overlays outlives the latest capture (see keep_web_process).
std::chrono::milliseconds web_process_linger() {
    static const auto linger = test_wait("GLINTRA_TEST_WEB_PROCESS_LINGER_MS", std::chrono::minutes(10));
    return linger;
}
// How long a stand-in's memory (a screenful a monitor) is kept for the next capture after the
// latest, where the window draws the frozen frame itself (the X server draws it from the frame's own
// memory where it can): a capture soon after writes it in place instead of touching fresh pages
// (60 ms at 3840 × 2160). The memory of the capture's pixels stays as long as the web process:
// fresh, it would cost the next capture 200 ms more at 3840 × 2160.
std::chrono::milliseconds stand_in_linger() {
    static const auto linger = test_wait("GLINTRA_TEST_STAND_IN_LINGER_MS", std::chrono::minutes(1));
    return linger;
}
// How long after start-up the web process is started for the first capture: the tray, the hotkeys
// and a request given on the command line go first.
constexpr std::chrono::seconds web_process_warm_up{1};
// How long after a capture's overlays close the next capture's are prepared: what the capture left
// to do (the clipboard, the file) goes first.
constexpr std::chrono::milliseconds overlay_preparation_delay{200};
// How long after the overlays are ready, or a capture's have closed, the program gives back the code
// pages it and the web process ran: most of what they hold while they wait (150 of 185 MiB at
// 1920 × 1080). A capture after that runs that code from the page cache again, faulting its
// pages in as it goes; a burst of captures, seconds apart, keeps them.
constexpr std::chrono::seconds code_pages_quiet{2};
// Bumped by every capture and every wait armed; a wait gives the pages back only if still the latest.
std::atomic<std::uint64_t> code_pages_generation{0};

std::string overlay_label(std::size_t index) {
    return fmt::format("overlay-{}", index);
}

// Keeps the web process of the overlays, and the overlays prepared in it, for web_process_linger()
// after the latest call. Main thread.
shell::Result<void> keep_overlays_warm() {
    static std::uint64_t latest = 0;
    const auto generation = ++latest;
    shell::post_main_after(web_process_linger(), [generation] {
        if (latest == generation) {
            close_prepared_overlays();
            forget_closed_overlay_pages();
        }
    });
    return shell::keep_web_process(web_process_linger());
}

// Prepares an overlay for every monitor there is now, in the kept web process; nothing when none
// is kept (the pages would start one, and outlive the time it is kept for). Main thread.
void prepare_overlays() {
    if (!shell::web_process_kept() || shell::wayland_display())
        return;
    shell::runtime::spawn([] {
        auto monitors = default_screen_source().list_monitors();
        if (!monitors) {
            shell::log::info(log_target, "no overlays prepared: {}", app_error_text(monitors.error()));
            return;
        }
        // Placed from the frames a capture would take now, as that capture places its overlays.
        std::vector<std::string> labels;
        std::map<std::string, CapturedFrame> frames;
        for (std::size_t i = 0; i < monitors->size(); ++i) {
            labels.push_back(overlay_label(i));
            frames.emplace(labels.back(), monitor_frame((*monitors)[i]));
        }
        auto placements = collect_overlay_placements(labels, frames);
        shell::post_main([placements = std::move(placements)] {
            if (shell::web_process_kept())
                prepare_overlay_windows(placements);
        });
    });
}

gboolean prepare_overlays_now(gpointer) {
    prepare_overlays();
    return G_SOURCE_REMOVE;
}

// Main thread.
bool any_overlay_visible() {
    for (const auto& label : shell::window_labels()) {
        if (!label.starts_with("overlay-"))
            continue;
        auto visible = shell::Window(label).is_visible();
        if (visible && *visible)
            return true;
    }
    return false;
}

// Claims the in-progress flag and gives the claim's generation; none when the request is dropped. A
// capture whose overlays are on screen keeps the flag. One that is still capturing its monitors or
// opening its overlays is replaced by the newer request, as is a stale one (its routine is over
// but its overlays are all hidden, or gone): its overlays go now, and the generation it holds stops
// it from storing frames or building windows later. Claims are made on the main thread, one at a
// time, so nothing of a replaced capture's is built between them.
std::optional<std::uint64_t> claim(CaptureState& state) {
    return shell::run_on_main([&]() -> std::optional<std::uint64_t> {
        bool idle = false;
        if (state.busy.compare_exchange_strong(idle, true))
            return state.starting = ++state.generation;
        if (any_overlay_visible()) {
            shell::log::info(log_target, "capture already in progress, ignoring hotkey");
            return std::nullopt;
        }
        // Two quick presses of a hotkey are no fault: the second finds the first still starting.
        if (state.starting == state.generation)
            shell::log::info(log_target, "a newer capture request replaces the one still starting");
        else
            shell::log::warn(log_target, "resetting stale capture state");
        // The stale capture is out before its frames are dropped: it can store none afterwards.
        const auto generation = ++state.generation;
        close_overlay_windows_now();
        reset_capture_state(state);
        idle = false;
        if (!state.busy.compare_exchange_strong(idle, true))
            return std::nullopt;
        return state.starting = generation;
    });
}

// Runs capture_monitor on a thread of its own; the thread is detached, so a caller that stops
// waiting after an earlier error leaves it to finish alone.
std::future<Result<CapturedFrame>> start_monitor_thread(ScreenSource& screen, std::size_t index) {
    auto promise = std::make_shared<std::promise<Result<CapturedFrame>>>();
    auto future = promise->get_future();
    std::thread([promise, &screen, index] {
        try {
            promise->set_value(capture_monitor(screen, index));
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    }).detach();
    return future;
}

Result<std::vector<CapturedFrame>> capture_all(ScreenSource& screen, std::size_t count,
                                               const std::vector<WindowCandidate>& candidates,
                                               bool window_mode) {
    std::vector<std::future<Result<CapturedFrame>>> threads;
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        threads.push_back(start_monitor_thread(screen, i));

    std::vector<CapturedFrame> frames;
    for (auto& thread : threads) {
        Result<CapturedFrame> frame = fail("Capture thread panicked");
        try {
            frame = thread.get();
        } catch (...) {
        }
        if (!frame)
            return fail(frame.error());
        if (window_mode)
            frame->windows = frame_windows(candidates, *frame);
        frames.push_back(std::move(*frame));
    }
    return frames;
}

Result<void> finish_fullscreen(shell::App& app, CaptureState& state, std::uint64_t generation,
                               std::vector<CapturedFrame> frames) {
    auto position = shell::run_on_main([] { return shell::pointer_position(); });
    std::optional<PointerPosition> pointer;
    if (position)
        pointer = PointerPosition{position->first, position->second};
    auto chosen = fullscreen_frame_index(frames, pointer);
    if (!chosen)
        return fail(chosen.error());
    SharedRgba image = std::move(frames[*chosen].image);
    frames.clear();
    // From here on a new capture may start; the slow clipboard and file work follows. A capture
    // replaced meanwhile still copies and saves the picture it has taken.
    (void)end_capture_if_current(state, generation);

    const Settings settings = current_settings(app);
    // A full-screen capture has no window the user gave input to: where only such a window lets a
    // program set the clipboard, the compositor would ignore the copy without a word.
    const bool copy = !shell::Clipboard::needs_input();
    if (copy) {
        if (auto copied = copy_image_to_clipboard(image); !copied)
            return copied;
    }
    auto path = save_to_folder(image, settings);
    if (!path) {
        // Told here, as a finished capture's failed action is: the picture is on the clipboard, when
        // it could be copied.
        report_capture_failure(app, app_error_text(path.error()), copy);
        return {};
    }
    if (!copy)
        shell::log::warn(log_target, "{}", full_screen_not_copied_log);
    const std::string_view done = copy ? "Full screen copied and saved" : full_screen_not_copied_toast;
    if (auto recorded = add_history_item(app, *path, image.width, image.height); !recorded)
        show_toast(app, not_in_history(done, recorded.error()));
    else
        show_toast(app, done);
    return {};
}

// A capture replaced by a newer request ends quietly: the newer one is the user's latest.
Result<void> superseded() {
    shell::log::info(log_target, "a newer capture request replaced this one");
    return {};
}

// The frames go into the state and the overlays are built, as long as no newer request has
// claimed the state; a capture replaced meanwhile leaves both to the newer one.
Result<void> open_overlays(shell::App& app, CaptureState& state, std::uint64_t generation, CaptureMode mode,
                           std::vector<CapturedFrame> frames) {
    const auto current = [&state, generation] { return state.generation == generation; };
    std::vector<std::string> labels;
    {
        auto stored = state.frames.lock();
        if (!stored)
            return fail("Frame lock poisoned");
        if (!current())
            return superseded();
        (*stored)->clear();
        for (std::size_t i = 0; i < frames.size(); ++i) {
            labels.push_back(overlay_label(i));
            (*stored)->emplace(labels.back(), std::move(frames[i]));
        }
    }
    if (auto text = state.mode.lock())
        **text = mode == CaptureMode::Window ? "window" : "area";
    auto opened = open_overlay_windows(app, labels, current);
    if (!opened)
        return fail(opened.error());
    if (!*opened)
        return superseded();
    // Prepared overlays taken by this capture have been waiting for their frame.
    shell::run_on_main(
        [&app, &state] { answer_waiting_overlay_pages(state, [&] { return current_settings(app); }); });
    return {};
}

Result<void> capture(shell::App& app, CaptureState& state, std::uint64_t generation, CaptureMode mode,
                     ScreenSource& screen) {
    // The overlays' (or the toast's) web process starts while the monitors are captured, and stays
    // for the captures that follow.
    shell::post_main([] {
        if (auto kept = keep_overlays_warm(); !kept)
            shell::log::warn(log_target, "cannot keep a web process: {}", kept.error().text);
    });

    const auto started = std::chrono::steady_clock::now();
    auto monitors = screen.list_monitors();
    if (!monitors)
        return fail(monitors.error());
    if (monitors->empty())
        return fail("No monitors found");

    // Windows are read before any monitor is captured, so the list matches the frozen picture.
    std::vector<WindowCandidate> candidates;
    const bool window_mode = mode == CaptureMode::Window;
    if (window_mode) {
        if (auto windows = screen.list_windows())
            candidates = window_candidates(*windows, getpid());
    }

    auto frames = [&] {
        // The program's own notices are no part of the screen the user asked for.
        const ToastsHidden toasts;
        return capture_all(screen, monitors->size(), candidates, window_mode);
    }();
    if (!frames)
        return fail(frames.error());
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    shell::log::info(capture_target, "capture_ms={} monitors={}", elapsed.count(), frames->size());

    if (mode == CaptureMode::Fullscreen)
        return finish_fullscreen(app, state, generation, std::move(*frames));
    return open_overlays(app, state, generation, mode, std::move(*frames));
}

// Main thread, once the main loop has nothing more urgent to do.
gboolean warm_up_web_process(gpointer) {
    // A capture that came first has started it already.
    if (shell::web_process_kept())
        return G_SOURCE_REMOVE;
    shell::log::info(log_target, "starting the web process ahead of the first capture");
    if (auto kept = keep_overlays_warm(); !kept) {
        shell::log::warn(log_target, "cannot start the web process ahead of the first capture: {}",
                         kept.error().text);
    }
    prepare_overlays();
    return G_SOURCE_REMOVE;
}

} // namespace

void warm_up_web_process_after_start_up() {
    const auto delay = std::chrono::milliseconds(web_process_warm_up).count();
    g_timeout_add_full(G_PRIORITY_LOW, static_cast<guint>(delay), warm_up_web_process, nullptr, nullptr);
}

void prepare_overlays_soon() {
    const auto delay = static_cast<guint>(overlay_preparation_delay.count());
    g_timeout_add_full(G_PRIORITY_LOW, delay, prepare_overlays_now, nullptr, nullptr);
}

void give_back_code_pages_when_quiet() {
    const auto generation = ++code_pages_generation;
    shell::post_main_after(code_pages_quiet, [generation] {
        if (code_pages_generation == generation && !any_overlay_visible())
            shell::give_back_idle_code_pages();
    });
}

ScreenSource& default_screen_source() {
    static const std::unique_ptr<ScreenSource> source = []() -> std::unique_ptr<ScreenSource> {
        if (!shell::run_on_main([] { return shell::wayland_display(); }))
            return make_x11_screen_source();
        WaylandScreenOptions options;
        // For tests: the desktop as one whose compositor offers no screen copying.
        options.use_screen_copy = std::getenv("GLINTRA_TEST_NO_SCREEN_COPY") == nullptr;
        return make_wayland_screen_source(std::move(options));
    }();
    return *source;
}

Result<CapturedFrame> capture_monitor(ScreenSource& screen, std::size_t index) {
    auto monitors = screen.list_monitors();
    if (!monitors)
        return fail(monitors.error());
    if (index >= monitors->size())
        return fail("Monitor disappeared during capture");
    const MonitorInfo& monitor = (*monitors)[index];
    auto image = screen.capture_monitor(monitor);
    if (!image)
        return fail(image.error());
    CapturedFrame frame = monitor_frame(monitor);
    frame.image = std::move(*image);
    return frame;
}

Result<void> run_capture(shell::App& app, CaptureMode mode) {
    ++code_pages_generation;
    auto captured = run_capture(app, mode, default_screen_source());
    // The memory kept for the next capture goes once no capture has come for as long, the stand-in's
    // first; a later capture re-arms the waits.
    static std::atomic<std::uint64_t> latest{0};
    const auto generation = ++latest;
    shell::post_main_after(stand_in_linger(), [generation] {
        if (latest == generation && shell::StandIn::release_idle() > 0)
            shell::log::info(log_target, "the stand-in's memory kept for the next capture is released");
    });
    shell::post_main_after(web_process_linger(), [generation] {
        if (latest == generation) {
            default_screen_source().release_idle_memory();
            shell::StandIn::release_idle();
        }
    });
    return captured;
}

Result<void> run_capture(shell::App& app, CaptureMode mode, ScreenSource& screen) {
    CaptureState& state = capture_state(app);
    const auto generation = claim(state);
    if (!generation)
        return {};
    // Whichever way the routine ends, it is no longer starting, unless a newer claim has replaced it.
    struct Started {
        CaptureState& state;
        std::uint64_t generation;
        ~Started() {
            auto expected = generation;
            state.starting.compare_exchange_strong(expected, 0);
        }
    } started{state, *generation};
    // A capture that fails hands the state back and takes its overlays with it; a newer request
    // that replaced it keeps both.
    Result<void> captured;
    try {
        captured = capture(app, state, *generation, mode, screen);
    } catch (...) {
        (void)end_capture_if_current(state, *generation);
        throw;
    }
    if (!captured)
        (void)end_capture_if_current(state, *generation);
    return captured;
}

} // namespace glintra
