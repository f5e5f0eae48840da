#pragma once
// Web-view windows, each known by a unique label. Every call here is main-thread only unless
// marked otherwise; from other threads wrap it in run_on_main.
#include "shell/error.h"
#include "shell/stand_in.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace shell {

struct Size {
    double width = 0;
    double height = 0;
};
struct Point {
    double x = 0;
    double y = 0;
};
struct PhysicalRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// Where a window goes on a Wayland desktop, whose clients cannot place their own windows: a surface
// of the desktop's top-most layer where the compositor offers the layer-shell protocol. Ignored on
// X11.
struct DesktopLayer {
    // The monitor whose area starts at this point (logical pixels of the desktop); the compositor
    // chooses when it is unset or no monitor starts there.
    std::optional<Point> monitor_origin;
    // Covering the whole monitor, panels included; without layer-shell the window is made full
    // screen on that monitor instead.
    bool cover_monitor = false;
    // A window that does not cover its monitor is centred at its top, this far below its top edge.
    double top_margin = 0;
    // Takes the keyboard: the focused one holds it alone, another gets it when clicked.
    bool keyboard = false;
};

struct WindowAttributes {
    std::string label;
    std::string url = "index.html"; // page address relative to the embedded origin, may carry a #fragment
    std::string title;
    std::optional<Size> inner_size;     // logical pixels
    std::optional<Size> min_inner_size; // logical pixels
    bool center = false;                // on the primary monitor
    std::optional<Point> position;      // logical pixels
    bool decorations = true;
    bool resizable = true;
    bool always_on_top = false;
    bool all_workspaces = false;
    bool skip_taskbar = false;
    bool visible = true;
    bool focus = true;                 // the window and its web view may take the keyboard focus
    bool transparent = false;          // window and page background see-through
    std::optional<DesktopLayer> layer; // on a Wayland desktop
    // When the window goes, its web view is kept (a few at most, while the web process is kept) and
    // a later window with reuse_view is made with it rather than with a new one: WebKit leaks some
    // 20 KiB of every web view it makes, which windows made again and again would add up.
    bool reuse_view = false;
};

// Whether a window could have the keyboard now (Window::keyboard).
enum class Keyboard {
    Free,        // no other client holds it
    Taken,       // another client holds it: keys go there, whatever has the focus
    NotOnScreen, // the window is not mapped (yet), so nothing can be told
};

// A handle to a window by label; operations fail when the window is gone.
class Window {
  public:
    explicit Window(std::string label) : label_(std::move(label)) {}
    const std::string& label() const { return label_; }

    // Shows the window, and its page when a stand-in held it back.
    Result<void> show();
    // Shows the window at once with the stand-in in place of its page, which stays hidden until
    // show() reveals it over the same picture. Pointer and key input that comes meanwhile is kept
    // and given to the page then, in order, so that a press or a drag made early is not lost. A
    // window already on the screen is left as it is.
    Result<void> show_stand_in(const StandIn& stand_in);
    // A stand-in of width × height pixels, not drawn yet (StandIn::blank), in memory this window
    // paints from as it is: on X11 memory the X server shares, so that a paint copies nothing here.
    Result<StandIn> blank_stand_in(int width, int height);
    // On X11, a stand-in drawn by the server from `pixmap`, of width × height pixels and depth 32,
    // whose pixels are bytes red, green, blue and alpha in memory, with `tint` (as StandIn::draw's)
    // laid over them; nothing is copied here. `keep` is held as long as the stand-in, for whatever
    // keeps the pixmap.
    Result<StandIn> x11_pixmap_stand_in(std::uint32_t pixmap, int width, int height,
                                        std::array<double, 4> tint, std::shared_ptr<const void> keep);
    // For a window shown with a stand-in whose page has not asked to be shown (show()): the input
    // kept for a page that cannot take it yet would be lost, and what the page shows is not yet the
    // picture the user acts on, so the stand-in and the kept input stay until the page asks, or has
    // loaded, answered a script and had `grace` more to ask. Any other window: as show().
    Result<void> show_unready(std::chrono::milliseconds grace);
    // Shows the window once its page has finished loading (at once when it has), then gives it the
    // keyboard focus when `focus`; after `at_most` it is shown whatever the page does. A web view
    // drawn while its page is still on its way can hold the main thread for half a second: WebKit
    // waits for a frame that the page cannot make before the main thread has served its files.
    Result<void> show_when_loaded(bool focus, std::chrono::milliseconds at_most);
    Result<void> hide();
    // Keeps the window off the screen until allow_on_screen(). A window on the screen is hidden,
    // and when this returns nothing of it is left there for a client that reads the screen next:
    // the display server has unmapped it and, on X11, the window manager its frame (waited for at
    // most `at_most`, in case a window manager keeps the frame). Meanwhile show() and the show
    // that show_when_loaded() waits for are held back, to be done by allow_on_screen().
    Result<void> keep_off_screen(std::chrono::milliseconds at_most);
    // Ends keep_off_screen(): the window comes back if it was on the screen or was shown meanwhile.
    Result<void> allow_on_screen();
    Result<void> set_focus();
    // Whether another client holds the keyboard, told by taking it for this window and giving it
    // back at once (X11). On Wayland the compositor gives the keys: Free.
    Result<Keyboard> keyboard() const;
    Result<void> set_position_physical(int x, int y);
    Result<void> set_size_physical(int width, int height);
    Result<void> set_size_logical(Size size);
    // Like the close button: the window goes soon after. One that was never realised (never shown)
    // goes at once.
    Result<void> close();
    // Loads the window's page again; a page whose web process ended (PageEnded) gets a new one.
    Result<void> reload();
    Result<void> destroy(); // at once
    Result<bool> is_visible() const;
    Result<PhysicalRect> outer_rect_physical() const;
    Result<double> scale_factor() const;
    // Runs a script in the window's page, without waiting for it or reading its result.
    Result<void> run_script(const std::string& script);

  private:
    std::string label_;
};

// Creates the window and loads its page; fails when the label is in use or before the
// application is built.
Result<Window> create_window(const WindowAttributes& attributes);
std::optional<Window> get_window(const std::string& label);
std::vector<std::string> window_labels(); // in the order the windows were created

struct Monitor {
    PhysicalRect rect; // physical pixels of the desktop
    double scale_factor = 1;
};
// The primary monitor (the first one when none is marked primary); none without a display.
std::optional<Monitor> primary_monitor();

// The toolkit's display is a Wayland compositor's (not an X server's).
bool wayland_display();

} // namespace shell
