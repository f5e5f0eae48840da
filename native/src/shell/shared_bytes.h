#pragma once
// Big response bodies handed to the page through shared memory instead of a custom scheme.
//
// WebKit reads a scheme's answer in small chunks, one message between processes each, which makes
// megabytes slow. For addresses registered here, the shell's script side answers the page's plain
// GET itself: a helper in the web process asks the program, receives a read-only descriptor of the
// memory file (shared_memory.h) and copies it into the page's memory in one go. The page sees the same
// Response (status, headers, body) the scheme would have given; every other address still goes to the scheme.
#include "shell/ipc.h"
#include "shell/shared_memory.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace shell {

struct SharedBytesRequest {
    std::string path;  // "/frame/overlay-0", as in the address (no query: those go to the scheme)
    std::string label; // the requesting window
};

// What the page's Response gets: `memory` when set, else `body`. Header names as the scheme would
// give them; Access-Control-Allow-Origin is added as the scheme adds it.
struct SharedBytesResponse {
    int status = 200;
    std::map<std::string, std::string> headers;
    std::shared_ptr<const SharedMemory> memory;
    Bytes body;
};

// Blocking; runs on a worker thread of its own for each request.
using SharedBytesProvider = std::function<SharedBytesResponse(const SharedBytesRequest&)>;

// Answers the page's plain GET (no query, no fragment, no options but the method) of every address
// "<scheme>://localhost/<path_prefix>…" from `provider`, in windows created afterwards. A later
// registration of the same address replaces the earlier one. Any thread.
void serve_shared_bytes(const std::string& scheme, const std::string& path_prefix,
                        SharedBytesProvider provider);

} // namespace shell
