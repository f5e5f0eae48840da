// The window registry, and what each window does on the program's behalf: its creation, its
// signals, and the operations of Window but those of held_page.cpp and window_stand_in.cpp.
#include "shell/window.h"

#include "shell/app_impl.h"
#include "shell/desktop_layer_internal.h"
#include "shell/log.h"
#include "shell/log_internal.h"
#include "shell/main_thread.h"
#include "shell/page_script.h"
#include "shell/shared_bytes_internal.h"
#include "shell/web_process.h"
#include "shell/web_process_internal.h"
#include "shell/window_entry.h"
#include "shell/window_internal.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

namespace shell {

namespace detail {

std::vector<std::unique_ptr<WindowEntry>>& registry() {
    static std::vector<std::unique_ptr<WindowEntry>> entries;
    return entries;
}

WindowEntry* find(const std::string& label) {
    for (auto& entry : registry())
        if (entry->label == label)
            return entry.get();
    return nullptr;
}

Result<WindowEntry*> lookup(const std::string& label) {
    if (!is_main_thread())
        return fail(fmt::format("window `{}` used off the main thread", label));
    if (auto* entry = find(label))
        return entry;
    return fail(fmt::format("window `{}` not found", label));
}

} // namespace detail

namespace {

using detail::find;
using detail::GObjectPtr;
using detail::lookup;
using detail::PendingShow;
using detail::Press;
using detail::registry;
using detail::WindowEntry;

GtkWindow* gtk_window(WindowEntry* entry) {
    return GTK_WINDOW(entry->window.get());
}

int to_int(double value) {
    return static_cast<int>(std::lround(value));
}

// The physical rectangle of a monitor: GDK gives logical geometry.
Monitor describe(GdkMonitor* monitor) {
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    return {{g.x * scale, g.y * scale, g.width * scale, g.height * scale}, static_cast<double>(scale)};
}

// The scale of the monitor that holds a physical point; the primary monitor's when none does.
double scale_at_physical(int x, int y) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return 1;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        const auto r = describe(gdk_display_get_monitor(display, i)).rect;
        if (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height)
            return describe(gdk_display_get_monitor(display, i)).scale_factor;
    }
    if (auto primary = primary_monitor())
        return primary->scale_factor;
    return 1;
}

// Gives the view's pages the script that tells them which window they are in, in place of any
// earlier window's.
void tell_pages_their_window(WebKitUserContentManager* content, const std::string& label) {
    // The label is baked into the script so that the page can read it synchronously; the
    // allow-list keeps the shell's object out of pages from anywhere else.
    const std::string allowed_origin = std::string(detail::page_origin) + "/*";
    const char* allow_list[] = {allowed_origin.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(detail::page_script(label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_remove_all_scripts(content);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// Views of closed windows kept for later ones (WindowAttributes::reuse_view), each with a blank
// page of the program's origin: the closed window's page goes with all it held, and the next page
// loads in the same web process. A view is handed out only once the blank page has loaded, so that
// nothing the closed page still sent can reach the shell as the next window's.
struct SpareView {
    GObjectPtr<WebKitWebView> view;
    bool blank = false;
};

// A few: a capture's overlays (one a monitor) and its toast.
constexpr std::size_t max_spare_views = 4;

std::vector<SpareView>& spare_views() {
    static std::vector<SpareView> spares;
    return spares;
}

auto spare_of(WebKitWebView* view) {
    return std::ranges::find_if(spare_views(),
                                [&](const SpareView& spare) { return spare.view.get() == view; });
}

void on_spare_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer) {
    if (auto spare = spare_of(view); spare != spare_views().end() && load_event == WEBKIT_LOAD_FINISHED)
        spare->blank = true;
}

void destroy_spare(GObjectPtr<WebKitWebView> view) {
    g_signal_handlers_disconnect_by_data(view.get(), &spare_views());
    gtk_widget_destroy(GTK_WIDGET(view.get()));
}

void on_spare_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    // Not while WebKit is still emitting the signal from the view.
    post_main([view] {
        if (auto spare = spare_of(view); spare != spare_views().end()) {
            auto gone = std::move(spare->view);
            spare_views().erase(spare);
            destroy_spare(std::move(gone));
        }
    });
}

// Takes the view out of its closing window and keeps it, when it may serve another.
void keep_spare_view(WindowEntry& entry) {
    auto& spares = spare_views();
    GtkWidget* view = GTK_WIDGET(entry.view.get());
    if (!entry.reuse_view || entry.page_ended || !web_process_kept() || spares.size() >= max_spare_views ||
        gtk_widget_get_parent(view) != entry.window.get())
        return;
    gtk_container_remove(GTK_CONTAINER(entry.window.get()), view);
    gtk_widget_set_size_request(view, -1, -1); // a layer surface's, see place_on_layer
    // The blank page is no window's.
    webkit_user_content_manager_remove_all_scripts(
        webkit_web_view_get_user_content_manager(entry.view.get()));
    auto& spare = spares.emplace_back(SpareView{entry.view, false});
    g_signal_connect(spare.view.get(), "load-changed", G_CALLBACK(on_spare_load_changed), &spares);
    g_signal_connect(spare.view.get(), "web-process-terminated", G_CALLBACK(on_spare_process_terminated),
                     &spares);
    webkit_web_view_load_html(spare.view.get(), "<!DOCTYPE html><title></title>",
                              detail::page_address("").c_str());
}

// A view for a new window: a spare one when it may reuse one and one is ready, else a new view.
GObjectPtr<WebKitWebView> window_view(const WindowAttributes& attributes) {
    auto& spares = spare_views();
    if (auto spare = std::ranges::find_if(spares, &SpareView::blank);
        attributes.reuse_view && spare != spares.end()) {
        auto view = std::move(spare->view);
        spares.erase(spare);
        g_signal_handlers_disconnect_by_data(view.get(), &spares);
        tell_pages_their_window(webkit_web_view_get_user_content_manager(view.get()), attributes.label);
        return view;
    }
    auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    tell_pages_their_window(content.get(), attributes.label);
    auto view = detail::make_view(content.get());
    detail::answer_shared_bytes(view.get());
    return view;
}

// Of the layer windows that take the keyboard, this one holds it alone; another gets it when
// clicked. The others ask for no keyboard at all: a compositor gives the keyboard to the surface
// that asks for it and changed its state last, so a second window that merely allowed it (on
// demand) took it back whenever its own change reached the compositor after the holder's.
void hold_keyboard(WindowEntry& holder) {
    for (auto& entry : registry()) {
        if (!entry->layer_keyboard)
            continue;
        detail::ask_for_keyboard(GTK_WINDOW(entry->window.get()), entry.get() == &holder);
    }
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto& entry = *static_cast<WindowEntry*>(data);
    if (event->type == GDK_BUTTON_PRESS)
        entry.last_press = Press{event->button, event->x_root, event->y_root, event->time};
    if (entry.layer_keyboard)
        hold_keyboard(entry);
    return FALSE; // the page gets the press as well
}

// Stops the timer of a pending show, if one runs.
void cancel_fallback(WindowEntry& entry) {
    if (entry.pending_show && entry.pending_show->fallback)
        g_source_remove(std::exchange(entry.pending_show->fallback, 0));
}

void show_pending(WindowEntry& entry) {
    cancel_fallback(entry);
    const bool focus = std::exchange(entry.pending_show, std::nullopt)->focus;
    if (entry.kept_off_screen) {
        entry.held_show = focus || entry.held_show.value_or(false);
        return;
    }
    gtk_widget_show(entry.window.get());
    if (focus)
        (void)Window(entry.label).set_focus();
}

gboolean show_when_due(gpointer data) {
    detail::guarded("show", [&] {
        auto* entry = find(*static_cast<std::string*>(data));
        if (!entry || !entry->pending_show)
            return;
        entry->pending_show->fallback = 0; // the source ends with this call
        show_pending(*entry);
    });
    return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    entry->page_loaded = load_event == WEBKIT_LOAD_FINISHED;
    if (load_event == WEBKIT_LOAD_STARTED)
        entry->page_ended = false;
    if (entry->page_loaded && entry->pending_show)
        detail::guarded("load-changed", [&] { show_pending(*entry); });
    if (entry->page_loaded)
        detail::guarded("load-changed", [&] { detail::held_page_loaded(*entry); });
    // A new document has none of the old one's callbacks: its listeners go, before and after
    // the new page commits (a listen request of the old page may still be on its way).
    if (load_event != WEBKIT_LOAD_STARTED && load_event != WEBKIT_LOAD_COMMITTED)
        return;
    detail::guarded("load-changed", [&] { detail::page_load_started(entry->label); });
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    detail::guarded("web-process-terminated", [&] {
        log::error(detail::log_target, "the page of window `{}` ended ({})", entry->label,
                   detail::termination_text(reason));
        PageEnded ended{entry->label, detail::termination_text(reason), entry->page_loaded};
        entry->page_loaded = false;
        entry->page_ended = true;
        // The program may close the window in answer, which must not happen while WebKit is still
        // emitting this signal from its view.
        post_main([ended = std::move(ended)]() mutable {
            const auto* still = find(ended.label);
            if (still && still->page_ended)
                detail::page_ended(std::move(ended));
        });
    });
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    detail::guarded("destroy", [&] {
        const std::string label = entry->label;
        cancel_fallback(*entry);
        g_signal_handlers_disconnect_by_data(entry->view.get(), entry);
        g_signal_handlers_disconnect_by_data(entry->window.get(), entry);
        keep_spare_view(*entry);
        // Keep the entry's references until the erase is over: GTK holds its own during destroy.
        std::unique_ptr<WindowEntry> gone;
        auto& entries = registry();
        if (auto it = std::ranges::find_if(entries, [&](auto& e) { return e.get() == entry; });
            it != entries.end()) {
            gone = std::move(*it);
            entries.erase(it);
        }
        detail::window_closed(label);
    });
}

// A window the user may not resize keeps its size through equal minimum and maximum hints. GTK's
// own non-resizable mode would not do: it never shrinks such a window below its first size, and
// the program resizes fixed windows (a pin's zoom).
void fix_size(GtkWindow* window, int width, int height) {
    GdkGeometry geometry{};
    geometry.min_width = geometry.max_width = width;
    geometry.min_height = geometry.max_height = height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                  GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void apply_attributes(WindowEntry& entry, const WindowAttributes& attributes) {
    GtkWindow* window = gtk_window(&entry);
    WebKitWebView* view = entry.view.get();
    gtk_window_set_title(window, attributes.title.c_str());
    const Size size = attributes.inner_size.value_or(Size{800, 600});
    gtk_window_set_default_size(window, to_int(size.width), to_int(size.height));
    entry.fixed_size = !attributes.resizable;
    if (entry.fixed_size) {
        fix_size(window, to_int(size.width), to_int(size.height));
    } else if (attributes.min_inner_size) {
        GdkGeometry geometry{};
        geometry.min_width = to_int(attributes.min_inner_size->width);
        geometry.min_height = to_int(attributes.min_inner_size->height);
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(window, attributes.decorations);
    gtk_window_set_keep_above(window, attributes.always_on_top);
    if (attributes.all_workspaces)
        gtk_window_stick(window);
    // A window the desktop lists carries the program's icon; an overlay, a pin or a toast, which
    // it does not, has none to draw.
    if (GdkPixbuf* icon = detail::window_icon(); icon && !attributes.skip_taskbar)
        gtk_window_set_icon(window, icon);
    gtk_window_set_skip_taskbar_hint(window, attributes.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, attributes.skip_taskbar);
    if (!attributes.focus) {
        gtk_window_set_accept_focus(window, FALSE);
        gtk_window_set_focus_on_map(window, FALSE);
    }
    // Set either way: the view may have served another window.
    gtk_widget_set_can_focus(GTK_WIDGET(view), attributes.focus);
    const GdkRGBA clear{0, 0, 0, 0}, white{1, 1, 1, 1};
    webkit_web_view_set_background_color(view, attributes.transparent ? &clear : &white);
    if (attributes.transparent) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window))))
            gtk_widget_set_visual(GTK_WIDGET(window), visual);
        gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    }
    if (attributes.position) {
        gtk_window_move(window, to_int(attributes.position->x), to_int(attributes.position->y));
    } else if (attributes.center) {
        if (auto monitor = primary_monitor()) {
            const double s = monitor->scale_factor;
            const double x = monitor->rect.x / s + (monitor->rect.width / s - size.width) / 2;
            const double y = monitor->rect.y / s + (monitor->rect.height / s - size.height) / 2;
            gtk_window_move(window, to_int(x), to_int(y));
        }
    }
}

} // namespace

namespace detail {

std::string page_address(const std::string& relative) {
    std::string_view rest = relative;
    while (rest.starts_with('/'))
        rest.remove_prefix(1);
    return fmt::format("{}/{}", page_origin, rest);
}

void release_spare_views() {
    for (auto& spare : std::exchange(spare_views(), {}))
        destroy_spare(std::move(spare.view));
}

WebKitWebView* live_window_view() {
    for (auto& entry : registry())
        if (entry->view && !entry->page_ended)
            return entry->view.get();
    return nullptr;
}

std::optional<std::string> label_of_view(WebKitWebView* view) {
    for (auto& entry : registry())
        if (entry->view.get() == view)
            return entry->label;
    return std::nullopt;
}

Result<void> start_dragging(const std::string& label) {
    auto entry = lookup(label);
    if (!entry)
        return std::unexpected(entry.error());
    const auto& press = (*entry)->last_press;
    if (!press)
        return fail(fmt::format("window `{}` has no pointer press to drag from", label));
    gtk_window_begin_move_drag(gtk_window(*entry), static_cast<gint>(press->button), to_int(press->x_root),
                               to_int(press->y_root), press->time);
    return {};
}

} // namespace detail

Result<Window> create_window(const WindowAttributes& attributes) {
    if (!is_main_thread())
        return fail("windows are created on the main thread");
    if (!detail::current_app())
        return fail("the application is not built");
    if (find(attributes.label))
        return fail(fmt::format("a window labelled `{}` already exists", attributes.label));
    if (auto process = detail::check_new_web_process(); !process)
        return std::unexpected(process.error());

    auto entry = std::make_unique<WindowEntry>();
    entry->label = attributes.label;
    entry->window = GObjectPtr<GtkWidget>::retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    entry->reuse_view = attributes.reuse_view;
    entry->view = window_view(attributes);
    auto* window = gtk_window(entry.get());
    apply_attributes(*entry, attributes);
    if (attributes.layer && wayland_display()) {
        const auto placed = detail::place_on_layer(window, GTK_WIDGET(entry->view.get()), *attributes.layer);
        if (placed.sized_by_compositor)
            entry->fixed_size = false;
        entry->layer_keyboard = placed.keyboard;
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(entry->view.get()));
    gtk_widget_show(GTK_WIDGET(entry->view.get()));

    g_signal_connect(entry->view.get(), "button-press-event", G_CALLBACK(on_button_press), entry.get());
    g_signal_connect(entry->view.get(), "load-changed", G_CALLBACK(on_load_changed), entry.get());
    g_signal_connect(entry->view.get(), "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     entry.get());
    g_signal_connect(entry->window.get(), "destroy", G_CALLBACK(on_destroy), entry.get());

    // A hidden window of a known size is laid out now: its page starts before the window is shown
    // and would see a 0 × 0 viewport until then.
    if (!attributes.visible && attributes.inner_size)
        gtk_widget_realize(GTK_WIDGET(window));
    webkit_web_view_load_uri(entry->view.get(), detail::page_address(attributes.url).c_str());
    if (attributes.visible)
        gtk_widget_show(GTK_WIDGET(window));
    registry().push_back(std::move(entry));
    return Window(attributes.label);
}

std::optional<Window> get_window(const std::string& label) {
    if (!is_main_thread() || !find(label))
        return std::nullopt;
    return Window(label);
}

std::vector<std::string> window_labels() {
    std::vector<std::string> labels;
    if (!is_main_thread())
        return labels;
    for (auto& entry : registry())
        labels.push_back(entry->label);
    return labels;
}

std::optional<Monitor> primary_monitor() {
    if (!is_main_thread())
        return std::nullopt;
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
        return std::nullopt;
    return describe(monitor);
}

Result<void> Window::show() {
    auto entry = lookup(label_);
    if (!entry)
        return std::unexpected(entry.error());
    if ((*entry)->kept_off_screen) {
        (*entry)->held_show = (*entry)->held_show.value_or(false);
        return {};
    }
    gtk_widget_show(GTK_WIDGET(gtk_window(*entry)));
    detail::reveal_page(**entry);
    return {};
}

Result<void> Window::show_when_loaded(bool focus, std::chrono::milliseconds at_most) {
    auto found = lookup(label_);
    if (!found)
        return std::unexpected(found.error());
    WindowEntry& entry = **found;
    cancel_fallback(entry);
    entry.pending_show = PendingShow{focus, 0};
    if (entry.page_loaded) {
        show_pending(entry);
        return {};
    }
    const auto delay =
        static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(at_most.count(), 0, G_MAXUINT));
    entry.pending_show->fallback =
        g_timeout_add_full(G_PRIORITY_DEFAULT, delay, show_when_due, new std::string(label_),
                           [](gpointer data) { delete static_cast<std::string*>(data); });
    return {};
}

Result<void> Window::reload() {
    auto entry = lookup(label_);
    if (!entry)
        return std::unexpected(entry.error());
    webkit_web_view_reload((*entry)->view.get());
    return {};
}

Result<void> Window::hide() {
    auto entry = lookup(label_);
    if (!entry)
        return std::unexpected(entry.error());
    gtk_widget_hide(GTK_WIDGET(gtk_window(*entry)));
    return {};
}

namespace {

// Whether the window manager still shows the frame it put the (unmapped) window in.
bool frame_on_screen(Display* display, ::Window window) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return false;
    if (children)
        XFree(children);
    XWindowAttributes attributes;
    return parent != root && XGetWindowAttributes(display, parent, &attributes) &&
           attributes.map_state == IsViewable;
}

// Hides the window and waits until nothing of it is on the screen for a client that reads the
// screen next: the display server has unmapped it and, on X11, the window manager its frame.
void hide_until_gone(GtkWidget* widget, std::chrono::milliseconds at_most) {
    gtk_widget_hide(widget);
    GdkDisplay* display = gtk_widget_get_display(widget);
    gdk_display_sync(display);
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window || !GDK_IS_X11_DISPLAY(display))
        return;
    // The window manager unmaps the frame once it has seen the window go: a frame it is about to
    // destroy may be gone between two requests, which is no error here.
    const auto deadline = std::chrono::steady_clock::now() + at_most;
    gdk_x11_display_error_trap_push(display);
    while (frame_on_screen(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(window)) &&
           std::chrono::steady_clock::now() < deadline)
        g_usleep(2000);
    gdk_x11_display_error_trap_pop_ignored(display);
}

} // namespace

Result<void> Window::keep_off_screen(std::chrono::milliseconds at_most) {
    auto found = lookup(label_);
    if (!found)
        return std::unexpected(found.error());
    WindowEntry& entry = **found;
    if (std::exchange(entry.kept_off_screen, true))
        return {};
    GtkWidget* widget = GTK_WIDGET(gtk_window(&entry));
    if (gtk_widget_get_visible(widget)) {
        entry.held_show = false;
        hide_until_gone(widget, at_most);
    }
    return {};
}

Result<void> Window::allow_on_screen() {
    auto found = lookup(label_);
    if (!found)
        return std::unexpected(found.error());
    WindowEntry& entry = **found;
    entry.kept_off_screen = false;
    const auto held = std::exchange(entry.held_show, std::nullopt);
    if (!held)
        return {};
    if (auto shown = show(); !shown)
        return shown;
    return *held ? set_focus() : Result<void>{};
}

namespace {

// A window manager ignores a focus request for a window it has not mapped yet: the request is
// repeated once the window is on screen.
gboolean focus_once_mapped(GtkWidget* widget, GdkEvent*, gpointer data) {
    const std::string label = *static_cast<std::string*>(data);
    g_signal_handlers_disconnect_matched(widget, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(focus_once_mapped), nullptr);
    (void)Window(label).set_focus();
    return FALSE;
}

} // namespace

Result<void> Window::set_focus() {
    auto entry = lookup(label_);
    if (!entry)
        return std::unexpected(entry.error());
    GtkWindow* window = gtk_window(*entry);
    if ((*entry)->layer_keyboard)
        hold_keyboard(**entry);
    GdkWindow* mapped = gtk_widget_get_window(GTK_WIDGET(window));
    if (gtk_widget_get_visible(GTK_WIDGET(window)) && (!mapped || !gdk_window_is_viewable(mapped))) {
        g_signal_handlers_disconnect_matched(window, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(focus_once_mapped), nullptr);
        g_signal_connect_data(
            window, "map-event", G_CALLBACK(focus_once_mapped), new std::string(label_),
            [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, G_CONNECT_AFTER);
    }
    // Window managers refuse focus requests without a recent timestamp; the X server's clock is one.
    guint32 time = GDK_CURRENT_TIME;
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window)); gdk && GDK_IS_X11_WINDOW(gdk))
        time = gdk_x11_get_server_time(gdk);
    gtk_window_present_with_time(window, time);
    gtk_widget_grab_focus(GTK_WIDGET((*entry)->view.get()));
    return {};
}

Result<Keyboard> Window::keyboard() const {
    auto entry = lookup(label_);
    if (!entry)
        return std::unexpected(entry.error());
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk_window(*entry)));
    if (gdk && !GDK_IS_X11_WINDOW(gdk))
        return Keyboard::Free;
    if (!gdk || !gdk_window_is_viewable(gdk))
        return Keyboard::NotOnScreen;
    // Straight through Xlib: GDK's seat grab would take the pointer's grab away when it ends.
    Display* display = GDK_WINDOW_XDISPLAY(gdk);
    const int status =
        XGrabKeyboard(display, GDK_WINDOW_XID(gdk), True, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) {
        XUngrabKeyboard(display, CurrentTime);
        XFlush(display);
        return Keyboard::Free;
    }
    return status == AlreadyGrabbed || status == GrabFrozen ? Keyboard::Taken : Keyboard::NotOnScreen;
}

Result<void> Window::set_position_physical(int x, int y) {
    auto entry = lookup(label_);
    if (!entry)
        return std::unexpected(entry.error());
    const double scale = scale_at_physical(x, y);
    gtk_window_move(gtk_window(*entry), to_int(x / scale), to_int(y / scale));
    return {};
}

Result<void> Window::set_size_physical(int width, int height) {
    auto scale = scale_factor();
    if (!scale)
        return std::unexpected(scale.error());
    return set_size_logical({width / *scale, height / *scale});
}

Result<void> Window::set_size_logical(Size size) {
    auto entry = lookup(label_);
    if (!entry)
        return std::unexpected(entry.error());
    if (!(size.width >= 1 && size.height >= 1 && std::isfinite(size.width) && std::isfinite(size.height)))
        return fail(fmt::format("invalid window size {} × {}", size.width, size.height));
    const int width = std::max(1, to_int(size.width)), height = std::max(1, to_int(size.height));
    if ((*entry)->fixed_size)
        fix_size(gtk_window(*entry), width, height);
    gtk_window_resize(gtk_window(*entry), width, height);
    return {};
}

Result<void> Window::close() {
    auto entry = lookup(label_);
    if (!entry)
        return std::unexpected(entry.error());
    GtkWidget* window = GTK_WIDGET(gtk_window(*entry));
    // GTK ignores a close request for a window that was never realised (a hidden window has no
    // close button to press): such a window goes at once.
    if (!gtk_widget_get_realized(window)) {
        gtk_widget_destroy(window);
        return {};
    }
    gtk_window_close(GTK_WINDOW(window));
    return {};
}

Result<void> Window::destroy() {
    auto entry = lookup(label_);
    if (!entry)
        return std::unexpected(entry.error());
    gtk_widget_destroy(GTK_WIDGET(gtk_window(*entry)));
    return {};
}

Result<bool> Window::is_visible() const {
    auto entry = lookup(label_);
    if (!entry)
        return std::unexpected(entry.error());
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(gtk_window(*entry))));
}

Result<PhysicalRect> Window::outer_rect_physical() const {
    auto entry = lookup(label_);
    if (!entry)
        return std::unexpected(entry.error());
    GtkWindow* window = gtk_window(*entry);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    GdkRectangle r{};
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
        gdk_window_get_frame_extents(gdk, &r);
    } else {
        gtk_window_get_position(window, &r.x, &r.y);
        gtk_window_get_size(window, &r.width, &r.height);
    }
    return PhysicalRect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
}

Result<double> Window::scale_factor() const {
    auto entry = lookup(label_);
    if (!entry)
        return std::unexpected(entry.error());
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(gtk_window(*entry))));
}

Result<void> Window::run_script(const std::string& script) {
    auto entry = lookup(label_);
    if (!entry)
        return std::unexpected(entry.error());
    webkit_web_view_evaluate_javascript((*entry)->view.get(), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    return {};
}

bool wayland_display() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_WAYLAND_DISPLAY(display);
}

} // namespace shell
