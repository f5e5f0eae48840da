#pragma once
// The capture routine: claims the in-progress flag, captures every monitor (one thread each) and
// either copies and saves the screen under the pointer or stores the frames and opens the overlays.
#include "capture/mode.h"
#include "capture/screen.h"
#include "core/capture_state.h"
#include "core/error.h"
#include "shell/app.h"

#include <cstddef>

namespace glintra {

// Blocking; runs on a pool thread. Dropping a request (a capture is already on screen) is no error.
Result<void> run_capture(shell::App& app, CaptureMode mode);
Result<void> run_capture(shell::App& app, CaptureMode mode, ScreenSource& screen);

// Starts the web process the overlays use a moment after start-up, at low priority, and prepares the
// overlays in it, so that the first capture finds them loaded; they are kept as long as after a
// capture. Main thread.
void warm_up_web_process_after_start_up();

// Prepares the next capture's overlays (X11) a moment from now, at low priority, while the web
// process is kept. Main thread.
void prepare_overlays_soon();

// Gives back the code pages the program and the kept web process ran, once nothing has happened for
// a moment and no capture is on its way or on screen: called when the next capture's overlays wait
// for it, and when a capture's overlays close. A capture in the meantime cancels it. Main thread.
void give_back_code_pages_when_quiet();

// One monitor, by its index in a fresh listing. Blocking; any thread.
Result<CapturedFrame> capture_monitor(ScreenSource& screen, std::size_t index);

// The process's screen source, made on first use and kept (it keeps its shared-memory segments).
ScreenSource& default_screen_source();

} // namespace glintra
