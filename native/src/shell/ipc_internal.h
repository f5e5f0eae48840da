#pragma once
// The IPC scheme's handler. Private to the shell.
#include <webkit2/webkit2.h>

namespace shell::detail {

// One page call: POST ipc://localhost/<url-encoded command>. Main thread.
void handle_ipc_request(WebKitURISchemeRequest* request);

} // namespace shell::detail
