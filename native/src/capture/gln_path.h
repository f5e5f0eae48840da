#pragma once
// The "gln" scheme's path table: which image a request's path names. Pure; any thread.
#include <string_view>

namespace glintra {

enum class GlnResource { Frame, Pin, HistoryImage, None };

struct GlnRoute {
    GlnResource resource = GlnResource::None;
    std::string_view key; // the overlay label, pin label or history id; a part of the path
};

// A path without its query: leading slashes are passed over, then "frame/<overlay label>",
// "pin/<pin label>" or "hist/<history id>"; anything else names nothing.
GlnRoute route_gln_path(std::string_view path);

} // namespace glintra
