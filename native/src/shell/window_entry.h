#pragma once
// What the shell keeps for each window, and the registry of them. Private to the window files of
// the shell (window.cpp, held_page.cpp, window_stand_in.cpp); main thread.
#include "shell/gobject_ptr.h"
#include "shell/stand_in.h"
#include "shell/window.h"

#include <chrono>
#include <cstdint>
#include <gtk/gtk.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <webkit2/webkit2.h>

namespace shell::detail {

// The pointer press a window's page last received: a drag started by the page continues it.
struct Press {
    guint button = 0;
    double x_root = 0;
    double y_root = 0;
    guint32 time = 0;
};

// A show that waits for the window's page (Window::show_when_loaded).
struct PendingShow {
    bool focus = false;
    guint fallback = 0; // the timer that shows the window anyway
};

// A GDK event copy, owned.
struct EventDeleter {
    void operator()(GdkEvent* event) const { gdk_event_free(event); }
};
using EventCopy = std::unique_ptr<GdkEvent, EventDeleter>;

// What a window shows before its page (Window::show_stand_in), and the input kept for the page.
struct HeldPage {
    StandIn stand_in;
    bool revealed = false;
    std::vector<EventCopy> input; // until revealed
    std::vector<EventCopy> keys;  // once revealed, until the pointer input before them has arrived
    // Set by show_unready: the page is revealed this long after it has loaded and answered a script,
    // unless it asks first.
    std::optional<std::chrono::milliseconds> reveal_after_load;
    std::uint64_t serial = 0; // tells this held page from a later one of the same label
};

struct WindowEntry {
    std::string label;
    GObjectPtr<GtkWidget> window;
    GObjectPtr<WebKitWebView> view;
    std::optional<Press> last_press;
    bool fixed_size = false;  // not resizable by the user; the program still resizes it
    bool page_loaded = false; // the page's latest load has finished
    bool page_ended = false;  // its web process ended, and no load has started since
    std::optional<PendingShow> pending_show;
    // Kept off the screen (Window::keep_off_screen), and the show held back meanwhile, if any
    // (whether it gives the focus).
    bool kept_off_screen = false;
    std::optional<bool> held_show;
    bool layer_keyboard = false; // a layer-shell surface that takes the keyboard
    std::optional<HeldPage> held;
    bool reuse_view = false; // its view is kept for a later window when it goes
};

// The windows, in creation order.
std::vector<std::unique_ptr<WindowEntry>>& registry();

// The window with this label; null when there is none.
WindowEntry* find(const std::string& label);

// As find, as a Result that says why there is none (or that the caller is off the main thread).
Result<WindowEntry*> lookup(const std::string& label);

// Of a held page (held_page.cpp): shows the page the stand-in held back and hands it the input
// kept for it; nothing when there is none or it is shown already.
void reveal_page(WindowEntry& entry);

// Of a held page: its window's page has finished loading.
void held_page_loaded(WindowEntry& entry);

} // namespace shell::detail
