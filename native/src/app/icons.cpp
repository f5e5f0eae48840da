#include "app/icons.h"

#include "glintra_icons_data.h"

namespace glintra {

namespace {

// The arrays are string literals: their terminating NUL is not part of the data.
template <std::size_t N> std::span<const std::uint8_t> literal_bytes(const char (&literal)[N]) {
    return {reinterpret_cast<const std::uint8_t*>(literal), N - 1};
}

} // namespace

static_assert(sizeof icon_data::window_icon_rgba - 1 ==
                  std::size_t{icon_data::window_icon_size} * icon_data::window_icon_size * 4,
              "the window icon must be 32 x 32 RGBA");

std::span<const std::uint8_t> window_icon_rgba() {
    return literal_bytes(icon_data::window_icon_rgba);
}

std::span<const std::uint8_t> tray_icon_png() {
    return literal_bytes(icon_data::tray_icon_png);
}

std::span<const std::uint8_t> tray_symbolic_svg() {
    return literal_bytes(icon_data::tray_symbolic_svg);
}

} // namespace glintra
