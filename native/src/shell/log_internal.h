#pragma once
// Shell-private logging plumbing.
#include "shell/log.h"
#include "shell/runtime.h"

namespace shell::detail {

// Sends GLib's, GTK's and WebKit's own log messages through shell::log (target "gtk"), so that they
// follow the same format and level filter as every other record. Idempotent.
void route_glib_logging();

// The target of the shell's own records.
inline constexpr const char* log_target = "shell";

// Runs the body of a signal handler: no exception may leave one, so it is logged instead.
template <class F> void guarded(const char* what, F&& f) {
    try {
        f();
    } catch (...) {
        log::error(log_target, "{}: {}", what, runtime::describe_current_exception());
    }
}

} // namespace shell::detail
