#pragma once
// The program's "gln" scheme: raw pixels of overlay frames ("frame/<overlay label>") and pins
// ("pin/<pin label>"), and the image files of the history ("hist/<id>").
#include "app/error.h"
#include "capture/state.h"
#include "history/history.h"
#include "shell/app.h"
#include "shell/scheme.h"

#include <functional>
#include <string_view>

namespace glintra {

// The scheme handler given to the shell: answers every request on a thread of its own.
void on_scheme_request(shell::SchemeRequest request, std::shared_ptr<shell::SchemeResponder> responder);

// The answer for a path (query already removed). Blocking; any thread.
using HistoryLookup = std::function<Result<HistoryItem>(std::string_view id)>;
shell::SchemeResponse handle_scheme_request(CaptureState& state, const HistoryLookup& find_item, std::string_view path);

} // namespace glintra
