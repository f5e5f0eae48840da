#pragma once
// How the shell builds its web views. Private to the shell; main thread.
#include "shell/error.h"
#include "shell/gobject_ptr.h"

#include <webkit2/webkit2.h>

namespace shell::detail {

// The one place a web view is built: from the program's context and settings, and related to a
// live view when there is one, so that it shares that view's web process. `content` is the view's
// user content manager; none gives it WebKit's own.
GObjectPtr<WebKitWebView> make_view(WebKitUserContentManager* content);

// Fails when a view built now would need a new web process that cannot reach the display.
Result<void> check_new_web_process();

// Releases the web context (and WebKit's network process with it) once neither a kept process nor
// any window uses it.
void release_unused_web_context();

// How a web process ended, for the log.
const char* termination_text(WebKitWebProcessTerminationReason reason);

} // namespace shell::detail
