#pragma once
// A kept web process. Every window's view is related to the kept view while it lives, so a window
// built then shares that process and skips its start (several hundred milliseconds). The kept view
// is never shown and holds a blank document of the page's origin; it costs the process's idle
// memory. Main thread.
#include "shell/error.h"

#include <chrono>

namespace shell {

// Starts the process when none is kept, and (re)arms its release: the kept view goes `linger`
// after the latest call. Windows open then keep the process until they close. A kept process that
// ends on its own (a crash) goes with its view; the next call starts another.
Result<void> keep_web_process(std::chrono::milliseconds linger);
void release_web_process(); // at once
bool web_process_kept();

// Gives back the code pages this program and the kept web process ran and are not running now
// (webext/resident_pages.h): most of what the two hold while they wait. The pages stay in the
// kernel's page cache and come back as the code runs again, a few milliseconds of page faults on
// the next use. For a moment when nothing of WebKit is expected to run soon; logs what went.
void give_back_idle_code_pages();

} // namespace shell
