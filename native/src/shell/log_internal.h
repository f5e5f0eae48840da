#pragma once
// Shell-private logging plumbing.
#include "shell/log.h"
#include "shell/runtime.h"

namespace shell::detail {

// Sends GLib's, GTK's and WebKit's own log messages through shell::log (target "gtk"), so that they
// follow the same format and level filter as every other record. Idempotent.
void route_glib_logging();

// What to do with the text of a GLib error (g_error, which always ends the process) once it is
// logged. The application's handler starts it again in the same process, with the same arguments,
// and does not return, unless its own run began for the same reason a short while ago; otherwise,
// and with no handler, GLib ends the process. Set once, before the loop runs; called on any thread.
using FatalErrorHandler = void (*)(std::string_view reason);
void set_fatal_error_handler(FatalErrorHandler handler);

// The application's handler.
void restart_after_fatal_error(std::string_view reason);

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
