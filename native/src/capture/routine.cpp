#include "capture/routine.h"

namespace glintra {

// Screen capture is not built into this version yet: every request reports it, through the same
// failure path a real capture failure takes.
Result<void> run_capture(shell::App&, CaptureMode) { return fail("Screen capture is not available"); }

} // namespace glintra
