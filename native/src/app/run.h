#pragma once
// The program's start: services, state, schemes, configuration, dispatcher and the event loop.
#include "shell/app.h"

namespace glintra {

// Builds the application and runs its loop. Exits the process from inside with the loop's code;
// returns only when the application could not be built (after printing why), with the process's
// status: failure.
int run();

// Keeps the program in the tray when its last window closes; exits with a code go through.
void on_run_event(shell::App& app, shell::RunEvent& event);

} // namespace glintra
