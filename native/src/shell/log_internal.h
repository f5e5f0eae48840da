#pragma once
// Shell-private logging plumbing.

namespace shell::detail {

// Sends GLib's, GTK's and WebKit's own log messages through shell::log (target "gtk"), so that they
// follow the same format and level filter as every other record. Idempotent.
void route_glib_logging();

// The target of the shell's own records.
inline constexpr const char* log_target = "shell";

} // namespace shell::detail
