// Any bytes as the "x-args" header of a finishing request: refused with the one fixed text, or read
// as arguments that read back the same from their own JSON form.
#include "capture/finish_args.h"
#include "fuzz_support.h"

#include <cmath>
#include <nlohmann/json.hpp>

using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto args = glintra::parse_finish_args(fuzz::text(data, size));
    if (!args) {
        require(glintra::app_error_text(args.error()) == glintra::missing_capture_arguments);
        return 0;
    }
    const auto& r = args->rect;
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.w) || !std::isfinite(r.h))
        return 0; // a JSON number too large for a double; the selection clamps it
    // Written with ASCII escapes, the way the page's header carries non-ASCII text.
    const nlohmann::json again = {{"action", args->action}, {"rect", {r.x, r.y, r.w, r.h}}};
    const auto reread = glintra::parse_finish_args(again.dump(-1, ' ', true));
    require(reread.has_value());
    require(reread->action == args->action);
    require(reread->rect.x == r.x && reread->rect.y == r.y && reread->rect.w == r.w && reread->rect.h == r.h);
    return 0;
}
