/*
 * Maps a "gln" path to an image kind and key by skipping leading slashes and testing three
 * prefixes in order. The key is a view into the caller's path, so it lives only as long as that
 * text does.
 */
#include "capture/gln_path.h"

#include <algorithm>
#include <array>
#include <utility>

namespace glintra {

GlnRoute route_gln_path(std::string_view path) {
    // With nothing but slashes, find_first_not_of gives npos, and min clears the whole path.
    path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
    static constexpr std::array<std::pair<std::string_view, GlnResource>, 3> prefixes{{
        {"frame/", GlnResource::Frame},
        {"pin/", GlnResource::Pin},
        {"hist/", GlnResource::HistoryImage},
    }};
    for (const auto& [prefix, resource] : prefixes)
        if (path.starts_with(prefix))
            return {resource, path.substr(prefix.size())};
    return {};
}

} // namespace glintra
