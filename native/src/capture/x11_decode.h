#pragma once
// Decoding what X clients and the server store in properties: texts, the XSETTINGS blob, frame
// extents, plus the facility's monitor order. Pure code: no X connection involved.
#include "capture/screen.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace glintra::x11 {

// The text with every byte sequence that is not valid UTF-8 replaced by U+FFFD, so that it can go
// into JSON unharmed. Clients set titles to whatever bytes they like.
std::string valid_utf8(std::string_view text);

// An ISO 8859-1 text (the type STRING of WM_NAME) as UTF-8.
std::string latin1_to_utf8(std::string_view text);

// The application name in a WM_CLASS value ("instance\0class\0"): the class, which names the
// application whatever the user called this instance (e.g. "XTerm" for `xterm -name work`); the
// instance when the class is empty; nothing when both are.
std::optional<std::string> wm_class_app_name(std::string_view value);

// The integer setting `name` in an XSETTINGS property value; empty when it is absent, of another
// type, or the value is malformed.
std::optional<std::int32_t> xsettings_integer(std::span<const std::uint8_t> value, std::string_view name);

// The monitors' scale factor as GDK works it out on X11: a positive whole GDK_SCALE wins, then the
// window-scaling XSETTING when positive, else 1. `forced` (from the caller) overrides both.
double resolve_scale(std::optional<double> forced, const char* gdk_scale_env,
                     std::optional<std::int32_t> xsetting);

// Left, right, top, bottom, as in _NET_FRAME_EXTENTS and _GTK_FRAME_EXTENTS.
using Extents = std::array<std::uint32_t, 4>;

// The window as the user sees it: the client area at (x, y) in root coordinates grown by the
// window manager's decorations, then shrunk by the invisible shadow a client-side decorated
// window draws around itself.
ScreenRect visible_window_rect(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                               const std::optional<Extents>& decorations,
                               const std::optional<Extents>& shadow);

// Sorts monitors into the facility's fixed order (left edge, then top edge; ties keep the
// server's order).
void order_monitors(std::vector<MonitorInfo>& monitors);

} // namespace glintra::x11
