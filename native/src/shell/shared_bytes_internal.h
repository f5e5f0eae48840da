#pragma once
// The window layer's and the page script's side of shared_bytes.h. Private to the shell; main thread.
#include <string>
#include <vector>
#include <webkit2/webkit2.h>

namespace shell::detail {

// Lets the view's pages ask for shared bytes. Every view needs this, related views too: the program
// receives a page's messages through the view that shows it.
void answer_shared_bytes(WebKitWebView* view);

// The registered address prefixes ("gln://localhost/frame/"), for the page script. Any thread.
std::vector<std::string> shared_bytes_addresses();

// Where WebKit finds the shell's web-process helper: $SHELL_WEB_EXTENSIONS_DIR, else "webext" next
// to the executable (a build tree), else "../lib/<executable's name>/webext" from the executable's
// folder (an installed program). Empty when none exists; pages then fetch everything through the
// schemes.
std::string web_extensions_directory();

// Points the context at the helper, before the first view starts a web process. Main thread.
void install_web_extensions(WebKitWebContext* context);

} // namespace shell::detail
