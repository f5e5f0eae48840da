#include "shell/web_process.h"

#include "shell/app_impl.h"
#include "shell/log.h"
#include "shell/log_internal.h"
#include "shell/main_thread.h"
#include "shell/web_process_internal.h"
#include "shell/window_internal.h"
#include "webext/protocol.h"
#include "webext/resident_pages.h"

#include <algorithm>
#include <fmt/format.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <utility>
#include <wayland-client.h>

namespace shell {

namespace {

using detail::GObjectPtr;

// The view that keeps a web process warm between windows, and the timer that releases it; none
// until the program asks for one.
struct KeptProcess {
    GObjectPtr<WebKitWebView> view;
    guint release_timer = 0;
    bool ended = false; // its web process ended: no view may relate to it, and it goes soon
};

KeptProcess& kept() {
    static KeptProcess process;
    return process;
}

GObjectPtr<WebKitWebView>& kept_view() {
    return kept().view;
}

// A view related to a live one shares its web process and is ready several times sooner than a
// view that starts a process of its own.
WebKitWebView* related_view() {
    if (kept_view() && !kept().ended)
        return kept_view().get();
    return detail::live_window_view();
}

void on_kept_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    detail::guarded("web-process-terminated", [&] {
        log::warn(detail::log_target, "the kept web process ended ({}); the next window starts another",
                  detail::termination_text(reason));
        if (kept_view().get() != view)
            return;
        kept().ended = true;
        // Not now: WebKit is still emitting this signal from the view, and destroying the view
        // under it takes the whole program down.
        post_main([] {
            if (kept().ended)
                release_web_process();
        });
    });
}

void on_code_pages_given_back(GObject* view, GAsyncResult* result, gpointer) {
    detail::GErrorOut error;
    auto reply = GObjectPtr<WebKitUserMessage>::adopt(
        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
    GVariant* parameters = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(wire::drop_pages_reply_type))) {
        // The process ended meanwhile, or its helper is not ours: nothing is lost but the memory.
        log::info(detail::log_target, "the web process kept its code pages: {}",
                  error ? error.message() : "no answer");
        return;
    }
    guint64 dropped = 0;
    g_variant_get(parameters, wire::drop_pages_reply_type, &dropped);
    log::info(detail::log_target, "idle and warm: {} MiB of the web process's code pages unmapped",
              dropped >> 20);
}

gboolean release_when_due(gpointer) {
    kept().release_timer = 0; // the source ends with this call
    release_web_process();
    detail::release_unused_web_context();
    return G_SOURCE_REMOVE;
}

} // namespace

namespace detail {

void release_unused_web_context() {
    // After the views being destroyed now have let go of it.
    post_main([] {
        if (!kept_view() && window_labels().empty())
            release_web_context();
    });
}

namespace {

// WebKit zooms every page by the font resolution (GTK's gtk-xft-dpi over 96 dots per inch, from
// Xft.dpi on many X11 desktops) on top of the monitor's scale. A page's CSS pixel would then no
// longer be its window's logical pixel, which the program sizes windows by and maps selections and
// pins onto: the zoom is undone, now and whenever the resolution changes.
void undo_font_resolution_zoom(WebKitWebView* view) {
    gint dpi = 0; // 1024 × dots per inch, or -1 for the default
    g_object_get(gtk_settings_get_default(), "gtk-xft-dpi", &dpi, nullptr);
    const double resolution = dpi > 0 ? dpi / 1024.0 : 96.0;
    webkit_web_view_set_zoom_level(view, 96.0 / resolution);
}

void on_font_resolution_changed(GtkSettings*, GParamSpec*, gpointer view) {
    undo_font_resolution_zoom(WEBKIT_WEB_VIEW(view));
}

} // namespace

GObjectPtr<WebKitWebView> make_view(WebKitUserContentManager* content) {
    GObject* view = nullptr;
    if (WebKitWebView* related = related_view())
        view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                     content, "settings", web_settings(), nullptr));
    else
        view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                                     "user-content-manager", content, "settings", web_settings(), nullptr));
    auto made = GObjectPtr<WebKitWebView>::retain(WEBKIT_WEB_VIEW(view));
    undo_font_resolution_zoom(made.get());
    // After WebKit's own handler; disconnected as the view goes.
    g_signal_connect_object(gtk_settings_get_default(), "notify::gtk-xft-dpi",
                            G_CALLBACK(on_font_resolution_changed), made.get(), G_CONNECT_AFTER);
    return made;
}

// A web process that cannot open the display ends at once, and WebKit takes an auxiliary process
// that ends before it has told its process id for a fatal error that ends this program too. So a
// window that needs a new web process is refused while the display takes no new client (its
// client limit reached, its socket gone); a related view shares a running process and needs none.
// A Wayland compositor is asked the same way: a web process that cannot reach it ends as soon.
Result<void> check_new_web_process() {
    if (related_view())
        return {};
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_WAYLAND_DISPLAY(display)) {
        const char* name = gdk_display_get_name(display);
        wl_display* probe = wl_display_connect(name);
        if (!probe)
            return fail(
                fmt::format("cannot start a web process: the compositor {} takes no new client", name));
        wl_display_disconnect(probe);
        return {};
    }
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return {};
    const char* name = gdk_display_get_name(display);
    Display* probe = XOpenDisplay(name);
    if (!probe)
        return fail(fmt::format("cannot start a web process: the display {} takes no new client", name));
    XCloseDisplay(probe);
    return {};
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
        return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        return "was terminated";
    }
    return "ended";
}

} // namespace detail

Result<void> keep_web_process(std::chrono::milliseconds linger) {
    if (!is_main_thread())
        return fail("the web process is kept from the main thread");
    if (!detail::current_app())
        return fail("the application is not built");
    auto& process = kept();
    if (process.ended)
        release_web_process();
    if (process.release_timer)
        g_source_remove(std::exchange(process.release_timer, 0));
    const auto delay =
        static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(linger.count(), 0, G_MAXUINT));
    process.release_timer = g_timeout_add(delay, release_when_due, nullptr);
    if (process.view)
        return {};
    if (auto started = detail::check_new_web_process(); !started)
        return started;
    // Related to a live window's view when there is one, so that no second process starts.
    process.view = detail::make_view(nullptr);
    g_signal_connect(process.view.get(), "web-process-terminated", G_CALLBACK(on_kept_process_terminated),
                     nullptr);
    // A document of the page's own origin: a view of another origin could be given a process of
    // its own when it navigates to the page.
    webkit_web_view_load_html(process.view.get(), "<!DOCTYPE html><title></title>",
                              detail::page_address("").c_str());
    return {};
}

void release_web_process() {
    if (!is_main_thread())
        return;
    auto& process = kept();
    if (process.release_timer)
        g_source_remove(std::exchange(process.release_timer, 0));
    process.ended = false;
    // Spare views hold the process too.
    detail::release_spare_views();
    if (auto view = std::exchange(process.view, {})) {
        g_signal_handlers_disconnect_by_func(view.get(),
                                             reinterpret_cast<gpointer>(on_kept_process_terminated), nullptr);
        gtk_widget_destroy(GTK_WIDGET(view.get()));
    }
}

void give_back_idle_code_pages() {
    if (!is_main_thread())
        return;
    log::info(detail::log_target, "idle and warm: {} MiB of the program's code pages unmapped",
              drop_clean_file_pages() >> 20);
    // What the program's heap holds once idle, in every arena: it must not grow from one capture
    // to the next.
    const struct mallinfo2 heap = mallinfo2();
    log::info(detail::log_target, "idle and warm: {} KiB of heap in use",
              (heap.uordblks + heap.hblkhd) >> 10);
    if (!kept_view() || kept().ended)
        return;
    // The kept view's page lives in the process every window shares while it is kept.
    webkit_web_view_send_message_to_page(kept_view().get(),
                                         webkit_user_message_new(wire::drop_pages_message, nullptr), nullptr,
                                         on_code_pages_given_back, nullptr);
}

bool web_process_kept() {
    return is_main_thread() && static_cast<bool>(kept_view());
}

} // namespace shell
