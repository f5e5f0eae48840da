// Any bytes as the text of history.json: a text the reader takes must survive its own written form
// unchanged; anything else is refused without a crash.
#include "fuzz_support.h"
#include "history/history.h"

using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto items = glintra::parse_history(fuzz::text(data, size));
    if (!items)
        return 0;
    const std::string written = glintra::serialize_history(*items);
    const auto reread = glintra::parse_history(written);
    require(reread.has_value());
    require(*reread == *items);
    require(items->empty() == (written == "[]"));
    return 0;
}
