#include "app/requests.h"

#include "app/routine.h"
#include "overlay/overlays.h"
#include "overlay/toast.h"
#include "shell/log.h"
#include "shell/main_thread.h"
#include "shell/runtime.h"
#include "shell/window.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>

namespace glintra {

namespace {
constexpr const char* log_target = "glintra_lib";
constexpr std::string_view overlay_prefix = "overlay-";
// The pill shows one short line: that the image is safe is what the user must read there.
constexpr std::string_view kept_on_clipboard_toast = "Capture failed (image on clipboard)";
} // namespace

CaptureState& capture_state(shell::App& app) {
    return *app.state<CaptureState>();
}

bool handle_capture_args(shell::App& app, const std::vector<std::string>& args) {
    auto mode = capture_mode_from_args(args);
    if (!mode)
        return false;
    trigger_capture(app, *mode, 0);
    return true;
}

void trigger_capture(shell::App& app, CaptureMode mode, std::uint8_t delay_s) {
    shell::runtime::spawn([&app, mode, delay_s] { capture_task(app, mode, delay_s); });
}

void capture_task(shell::App& app, CaptureMode mode, std::uint8_t delay_s) {
    if (delay_s > 0) {
        // How the sleep ends does not matter: the capture follows in every case.
        (void)shell::runtime::spawn_blocking([delay_s] {
            shell::runtime::sleep_for(std::chrono::seconds(delay_s));
        }).get();
    }
    auto outcome = shell::runtime::spawn_blocking([&app, mode] { return run_capture(app, mode); }).get();
    std::string message;
    if (!outcome)
        message = outcome.error();
    else if (!*outcome)
        message = app_error_text(outcome->error());
    else
        return;

    // run_capture has already closed the overlays and reset the state of a capture that failed,
    // unless a newer request had taken them over.
    report_capture_failure(app, message, false);
}

void report_capture_failure(shell::App& app, std::string_view message, bool image_on_clipboard) {
    shell::log::error(log_target, "capture failed: {}", message);
    show_toast(app, image_on_clipboard ? std::string(kept_on_clipboard_toast)
                                       : fmt::format("Capture failed: {}", message));
}

void reset_capture_state(CaptureState& state) {
    if (auto frames = state.frames.lock())
        (*frames)->clear();
    state.busy.exchange(false);
}

void end_capture_without_page(shell::App& app, const std::string& label, std::string_view reason) {
    (void)shell::Window(label).destroy();
    CaptureState& state = capture_state(app);
    {
        auto frames = state.frames.lock();
        if (frames && !(*frames)->contains(label))
            return;
    }
    shell::log::warn(log_target, "capture ended: the page of {} {}", label, reason);
    close_overlay_windows_now();
    reset_capture_state(state);
    show_toast(app, fmt::format("Capture failed: the page {}", reason));
}

void close_overlay_windows(shell::App&) {
    shell::post_main([] { close_overlay_windows_now(); });
}

void close_overlay_windows_now() {
    // Destroyed rather than asked to close: a close request ends a shown window only on a later
    // turn of the main loop, after which the next capture's overlay of the same label could
    // already be on its way. Overlays prepared for the next capture stay.
    bool closed = false;
    for (const auto& label : shell::window_labels()) {
        if (label.starts_with(overlay_prefix) && !overlay_prepared(label)) {
            (void)shell::Window(label).destroy();
            closed = true;
        }
    }
    if (closed) {
        prepare_overlays_soon();
        give_back_code_pages_when_quiet();
    }
}

bool end_capture_if_current(CaptureState& state, std::uint64_t generation) {
    return shell::run_on_main([&] {
        if (state.generation != generation)
            return false;
        close_overlay_windows_now();
        reset_capture_state(state);
        return true;
    });
}

} // namespace glintra
