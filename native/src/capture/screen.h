#pragma once
// The screen-capture facility: the monitors of the desktop, a monitor's pixels and the desktop's
// windows. The program reads the screen only through ScreenSource, so tests can stand in a fake
// (a monitor that disappears, a window whose properties cannot be read); the real source speaks
// to the X server.
#include "core/error.h"
#include "core/shared_rgba.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace glintra {

// A rectangle in physical pixels of the desktop (the root window's pixel grid).
struct ScreenRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

struct MonitorInfo {
    std::string name; // the output's name (e.g. "HDMI-1"); empty for the whole-screen fallback
    ScreenRect rect;
    double scale_factor = 1.0; // physical pixels per logical pixel
    bool is_primary = false;

    friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

// A top-level window as the window manager lists it. Each property is empty when it could not be
// read (the window vanished, or the property is malformed); what to make of that is the caller's
// decision.
struct DesktopWindow {
    std::uint32_t id = 0;                // the X window id of the client window
    std::optional<bool> minimized;       // the window manager lists it as hidden
    std::optional<std::uint32_t> pid;    // the owning process; empty when the client did not say
    std::optional<std::string> title;    // UTF-8
    std::optional<std::string> app_name; // UTF-8
    std::optional<ScreenRect> rect;      // the window as seen on screen, decorations included

    friend bool operator==(const DesktopWindow&, const DesktopWindow&) = default;
};

// Every member may be called from any thread, also from several at once; failures come back as
// AppError messages, never as exceptions or aborts.
class ScreenSource {
  public:
    virtual ~ScreenSource() = default;

    // The active monitors in a fixed order: by the left edge, then the top edge, then the order
    // the server reports. The order depends only on the monitors' places, so it stays the same
    // from one call to the next while the set of monitors does not change, and it is the order
    // users read their screens in (overlay-0 on the left).
    virtual Result<std::vector<MonitorInfo>> list_monitors() = 0;

    // The monitor's current pixels at its physical resolution (width × height of its rectangle).
    virtual Result<SharedRgba> capture_monitor(const MonitorInfo& monitor) = 0;

    // The windows of the current workspace that the window manager lists, top-most first.
    virtual Result<std::vector<DesktopWindow>> list_windows() = 0;

    // Gives back the memory kept idle for the next capture's pixels. Any thread.
    virtual void release_idle_memory() {}
};

// How the X11 source reads pixels. Automatic uses shared memory when the server offers it to
// this client and falls back to plain GetImage otherwise; the others exist for tests and the
// benchmark.
enum class PixelTransport { Automatic, SharedMemoryFd, SharedMemorySysV, GetImage };

struct X11ScreenOptions {
    // The display to open; empty means $DISPLAY.
    std::string display;
    // The scale factor of every monitor. When empty it is read as GDK reads it on X11 (GDK_SCALE,
    // else the Gdk/WindowScalingFactor XSETTING, else 1), without calling GTK, so the facility
    // stays usable off the main thread and agrees with the shell's window placement.
    std::optional<double> scale_factor;
    PixelTransport transport = PixelTransport::Automatic;
};

// The real source. Cheap: it connects on first use and reconnects on the next call after the
// connection failed, so an X server that is unreachable now gives an error text now and works
// later. One connection is shared by all threads; each capture in flight gets its own shared-memory
// segment, and segments are kept for the next capture.
std::unique_ptr<ScreenSource> make_x11_screen_source(X11ScreenOptions options = {});

struct WaylandScreenOptions {
    // The compositor's socket (a name in $XDG_RUNTIME_DIR or a path); empty means $WAYLAND_DISPLAY.
    std::string display;
    // Off, the source acts as on a compositor that offers no screen copying (for tests).
    bool use_screen_copy = true;
};

// The source of a Wayland desktop: outputs from wl_output and xdg-output, pixels through the
// wlroots screen-copy protocol, without the cursor. The window list is always empty: a Wayland
// client cannot learn where other clients' windows are. Cheap like the X11 source: it connects on
// first use (a connection of its own, not the toolkit's) and again after the connection broke; one
// call at a time speaks to the compositor, and each output's copy buffer is kept for the next
// capture.
std::unique_ptr<ScreenSource> make_wayland_screen_source(WaylandScreenOptions options = {});

} // namespace glintra
