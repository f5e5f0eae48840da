#pragma once
// Every capture request, from the tray, a hotkey, a page command or the command line, ends in
// trigger_capture; the capture state is ended by reset_capture_state and close_overlay_windows.
#include "capture/mode.h"
#include "core/capture_state.h"
#include "shell/app.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace glintra {

CaptureState& capture_state(shell::App& app);

// Starts a capture after delay_s seconds on the runtime and returns at once. Any thread.
void trigger_capture(shell::App& app, CaptureMode mode, std::uint8_t delay_s);

// The body of the task trigger_capture starts: wait, capture, and on failure log and show a
// toast.
void capture_task(shell::App& app, CaptureMode mode, std::uint8_t delay_s);

// Tells of a capture that failed: the ERROR record "capture failed: {message}", and a toast. When
// the image is on the clipboard all the same, the toast says that, in words that fit its pill; the
// record keeps the reason whole. Any thread.
void report_capture_failure(shell::App& app, std::string_view message, bool image_on_clipboard);

// Starts the capture that "--capture [fullscreen|window]" in args names; false when there is none.
bool handle_capture_args(shell::App& app, const std::vector<std::string>& args);

// Drops the frames and clears the in-progress flag; the mode and the pins stay. Any thread.
void reset_capture_state(CaptureState& state);

// Destroys every "overlay-…" window on the main thread, without waiting; what the main thread is
// asked to do later (the next capture's overlays) comes after it. Any thread.
void close_overlay_windows(shell::App& app);

// The same at once. Main thread.
void close_overlay_windows_now();

// Ends the capture whose claim was `generation`: closes the overlays and resets the state, and
// answers true, unless a newer request has claimed the state since; that capture's state and
// overlays are then left alone. Runs on the main thread, where the claims are made, and waits for
// it. Any thread.
bool end_capture_if_current(CaptureState& state, std::uint64_t generation);

// The page of the overlay with the label ended with its web process. Its window goes at once: with
// no page it would only hide the screen and swallow the input. The first overlay of a capture to
// report it ends the capture as a cancel does and tells the user; its siblings, whose pages share
// the process, find the capture ended. Main thread.
void end_capture_without_page(shell::App& app, const std::string& label, std::string_view reason);

} // namespace glintra
