#pragma once
// The program's "gln" scheme: raw pixels of overlay frames ("frame/<overlay label>") and pins
// ("pin/<pin label>"), and the image files of the history ("hist/<id>").
#include "core/capture_state.h"
#include "core/error.h"
#include "history/history.h"
#include "shell/app.h"
#include "shell/scheme.h"
#include "shell/shared_bytes.h"

#include <functional>
#include <string_view>

namespace glintra {

// The scheme handler given to the shell: answers every request on a thread of its own.
void on_scheme_request(shell::SchemeRequest request, std::shared_ptr<shell::SchemeResponder> responder);

// The answer for a path (query already removed). Blocking; any thread.
using HistoryLookup = std::function<Result<HistoryItem>(std::string_view id)>;
shell::SchemeResponse handle_scheme_request(CaptureState& state, const HistoryLookup& find_item,
                                            std::string_view path);

// The same answer as handle_scheme_request for the raw-pixel paths ("frame/…", "pin/…"), its bytes in
// a sealed memory file; "not found" for every other path. Blocking; any thread.
shell::SharedBytesResponse handle_shared_pixels_request(CaptureState& state, std::string_view path);

// Hands the page's plain fetches of gln frames and pins to the shell's shared-memory path; the scheme
// keeps every other address. Before the first window opens.
void serve_pixels_through_shared_memory();

} // namespace glintra
