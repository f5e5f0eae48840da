// A window shown with a stand-in before its page: the input that comes meanwhile is kept, and given
// to the page, in order, once it is revealed.
#include "shell/window_entry.h"

#include "shell/log_internal.h"
#include "shell/main_thread.h"

#include <gdk/gdkx.h>
#include <string_view>
#include <utility>

namespace shell {

namespace {

using detail::EventCopy;
using detail::GObjectPtr;
using detail::HeldPage;
using detail::WindowEntry;

std::uint64_t next_serial() {
    static std::uint64_t serial = 0;
    return ++serial;
}

bool is_input(const GdkEvent* event) {
    switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
        return true;
    default:
        return false;
    }
}

bool is_key(const GdkEvent* event) {
    return event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE;
}

// Hands a pointer event the window itself received to its view, as if it had come there.
void forward_to_view(WindowEntry& entry, const GdkEvent* event) {
    GtkWidget* view = GTK_WIDGET(entry.view.get());
    GdkWindow* target = gtk_widget_get_window(view);
    if (!target)
        return;
    EventCopy copy(gdk_event_copy(event));
    if (copy->any.window)
        g_object_unref(copy->any.window);
    copy->any.window = GDK_WINDOW(g_object_ref(target));
    double* x = nullptr;
    double* y = nullptr;
    if (copy->type == GDK_MOTION_NOTIFY)
        x = &copy->motion.x, y = &copy->motion.y;
    else if (copy->type == GDK_SCROLL)
        x = &copy->scroll.x, y = &copy->scroll.y;
    else
        x = &copy->button.x, y = &copy->button.y;
    // The view lies at a fixed offset in the window: the window's origin, seen from the view.
    int dx = 0, dy = 0;
    if (gtk_widget_translate_coordinates(entry.window.get(), view, 0, 0, &dx, &dy)) {
        *x += dx;
        *y += dy;
    }
    gtk_widget_event(view, copy.get());
}

// Before the page is revealed, its input is kept for it; afterwards, the pointer events of a press
// made before still come to the window itself (the press's implicit grab), and go on to the page.
gboolean on_held_window_event(GtkWidget* widget, GdkEvent* event, gpointer data) {
    auto& entry = *static_cast<WindowEntry*>(data);
    if (!entry.held || !is_input(event))
        return FALSE;
    if (!entry.held->revealed) {
        entry.held->input.emplace_back(gdk_event_copy(event));
        return TRUE;
    }
    if (is_key(event) || event->any.window != gtk_widget_get_window(widget))
        return FALSE;
    detail::guarded("event", [&] { forward_to_view(entry, event); });
    return TRUE;
}

gboolean on_held_window_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto& entry = *static_cast<WindowEntry*>(data);
    if (!entry.held)
        return FALSE;
    // A picture the X server holds may be gone with the client that made it: a failed paint
    // leaves the window as it was, and does not end the program.
    GdkDisplay* display = gtk_widget_get_display(widget);
    const bool x11 = GDK_IS_X11_DISPLAY(display);
    if (x11)
        gdk_x11_display_error_trap_push(display);
    entry.held->stand_in.paint(cr, gtk_widget_get_allocated_width(widget),
                               gtk_widget_get_allocated_height(widget));
    if (x11)
        gdk_x11_display_error_trap_pop_ignored(display);
    return FALSE; // the view is drawn over it
}

// How often, and how long at most, the keys kept for a page wait for the pointer events kept
// before them to arrive in it.
constexpr guint key_wait_interval_ms = 10;
constexpr int key_wait_attempts = 300;

// Keys kept for a revealed page, waiting for `buttons` pointer presses and releases to arrive there.
struct KeptKeys {
    std::string label;
    int buttons;
    int attempts = 0;
};

void hand_over_keys(WindowEntry& entry) {
    // Through the window, which passes them to its focus: the page.
    for (auto& event : std::exchange(entry.held->keys, {}))
        gtk_widget_event(entry.window.get(), event.get());
}

void ask_whether_buttons_arrived(std::unique_ptr<KeptKeys> kept);

void on_buttons_seen(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<KeptKeys> kept(static_cast<KeptKeys*>(data));
    detail::GErrorOut error;
    auto value = GObjectPtr<JSCValue>::adopt(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
    const int seen = value && jsc_value_is_number(value.get()) ? jsc_value_to_int32(value.get()) : -1;
    detail::guarded("keys", [&] {
        auto* entry = detail::find(kept->label);
        if (!entry || !entry->held)
            return;
        // A page that cannot say (no shell script, an error) gets its keys after the wait instead.
        if (seen >= kept->buttons || ++kept->attempts >= key_wait_attempts)
            return hand_over_keys(*entry);
        g_timeout_add(
            key_wait_interval_ms,
            [](gpointer data) {
                ask_whether_buttons_arrived(std::unique_ptr<KeptKeys>(static_cast<KeptKeys*>(data)));
                return G_SOURCE_REMOVE;
            },
            kept.release());
    });
}

void ask_whether_buttons_arrived(std::unique_ptr<KeptKeys> kept) {
    auto* entry = detail::find(kept->label);
    if (!entry || !entry->held)
        return;
    constexpr std::string_view script = "window.__SHELL__ ? window.__SHELL__.buttonsSeen() : -1";
    webkit_web_view_evaluate_javascript(entry->view.get(), script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, on_buttons_seen, kept.release());
}

// A held page to reveal once it has answered, unless it was revealed or replaced meanwhile.
struct RevealDue {
    std::string label;
    std::uint64_t serial;
};

// The held page `due` names, while it waits to be revealed.
WindowEntry* unrevealed(const RevealDue& due) {
    auto* entry = detail::find(due.label);
    if (!entry || !entry->held || entry->held->serial != due.serial || entry->held->revealed)
        return nullptr;
    return entry;
}

void on_page_answered(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<RevealDue> due(static_cast<RevealDue*>(data));
    // Whatever the answer: that there is one says the page runs.
    auto value = GObjectPtr<JSCValue>::adopt(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
    if (auto* entry = unrevealed(*due)) {
        post_main_after(*entry->held->reveal_after_load, [due = *due] {
            if (auto* entry = unrevealed(due))
                detail::reveal_page(*entry);
        });
    }
}

// Reveals a loaded page that has not asked to be shown once it has shown that it runs (it answers
// a script) and has had reveal_after_load since to ask: a web process that stands still (busy,
// stopped) does not use up the page's time.
void reveal_once_running(WindowEntry& entry) {
    constexpr std::string_view script = "0";
    webkit_web_view_evaluate_javascript(entry.view.get(), script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, on_page_answered,
                                        new RevealDue{entry.label, entry.held->serial});
}

} // namespace

namespace detail {

// Shows the page a stand-in held back, gives it the window's focus, and hands it the input kept
// for it: the pointer straight to it, then the keys once the pointer's presses and releases have
// arrived.
void reveal_page(WindowEntry& entry) {
    if (!entry.held || entry.held->revealed)
        return;
    entry.held->revealed = true;
    GtkWidget* view = GTK_WIDGET(entry.view.get());
    gtk_widget_show(view);
    gtk_widget_grab_focus(view);
    int buttons = 0;
    for (auto& event : std::exchange(entry.held->input, {})) {
        if (is_key(event.get())) {
            entry.held->keys.push_back(std::move(event));
            continue;
        }
        buttons += event->type == GDK_BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE;
        forward_to_view(entry, event.get());
    }
    if (entry.held->keys.empty())
        return;
    if (buttons == 0)
        return hand_over_keys(entry);
    ask_whether_buttons_arrived(std::make_unique<KeptKeys>(KeptKeys{entry.label, buttons}));
}

void held_page_loaded(WindowEntry& entry) {
    if (entry.held && !entry.held->revealed && entry.held->reveal_after_load)
        reveal_once_running(entry);
}

} // namespace detail

Result<void> Window::show_unready(std::chrono::milliseconds grace) {
    auto entry = detail::lookup(label_);
    if (!entry)
        return std::unexpected(entry.error());
    HeldPage* held = (*entry)->held ? &*(*entry)->held : nullptr;
    if (!held || held->revealed)
        return show();
    gtk_widget_show((*entry)->window.get());
    if (held->reveal_after_load)
        return {}; // asked before
    held->reveal_after_load = grace;
    if ((*entry)->page_loaded)
        reveal_once_running(**entry);
    return {};
}

Result<void> Window::show_stand_in(const StandIn& stand_in) {
    auto found = detail::lookup(label_);
    if (!found)
        return std::unexpected(found.error());
    WindowEntry& entry = **found;
    GtkWidget* window = entry.window.get();
    if (gtk_widget_get_visible(window))
        return {};
    if (!entry.held) {
        // The window paints the picture itself, with nothing of the theme over it, and sees the
        // input its hidden view cannot take.
        gtk_widget_set_app_paintable(window, TRUE);
        gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                          GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                          GDK_KEY_RELEASE_MASK);
        g_signal_connect(window, "draw", G_CALLBACK(on_held_window_draw), &entry);
        g_signal_connect(window, "event", G_CALLBACK(on_held_window_event), &entry);
    }
    entry.held = HeldPage{.stand_in = stand_in, .serial = next_serial()};
    // Mapped together with its window, a view holds the window's first frame back until its page
    // has drawn; hidden, it lets the window show the picture at once.
    gtk_widget_hide(GTK_WIDGET(entry.view.get()));
    gtk_widget_show(window);
    return {};
}

} // namespace shell
