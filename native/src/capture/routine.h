#pragma once
// The capture routine: claims the in-progress flag, captures every monitor and either copies and
// saves the screen under the pointer or opens the overlays. Blocking; runs on a pool thread.
#include "app/error.h"
#include "capture/mode.h"
#include "shell/app.h"

namespace glintra {

Result<void> run_capture(shell::App& app, CaptureMode mode);

} // namespace glintra
