// Any bytes as the path of a gln request: the route names a resource only for its own prefix, and
// the key is exactly the rest of the path.
#include "capture/gln_path.h"
#include "fuzz_support.h"

using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view path = fuzz::text(data, size);
    const glintra::GlnRoute route = glintra::route_gln_path(path);
    std::string_view rest = path.substr(std::min(path.find_first_not_of('/'), path.size()));
    const auto prefix = [&]() -> std::string_view {
        switch (route.resource) {
        case glintra::GlnResource::Frame:
            return "frame/";
        case glintra::GlnResource::Pin:
            return "pin/";
        case glintra::GlnResource::HistoryImage:
            return "hist/";
        case glintra::GlnResource::None:
            break;
        }
        return {};
    }();
    if (route.resource == glintra::GlnResource::None) {
        require(!rest.starts_with("frame/") && !rest.starts_with("pin/") && !rest.starts_with("hist/"));
        require(route.key.empty());
        return 0;
    }
    require(rest.starts_with(prefix));
    require(route.key == rest.substr(prefix.size()));
    require(route.key.data() == rest.data() + prefix.size()); // a view into the path, not a copy
    return 0;
}
