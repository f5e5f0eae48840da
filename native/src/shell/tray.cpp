#include "shell/tray.h"

#include "shell/app.h"
#include "shell/fs.h"
#include "shell/gobject_ptr.h"
#include "shell/log.h"
#include "shell/log_internal.h"
#include "shell/main_thread.h"
#include "shell/runtime.h"

#include <algorithm>
#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <memory>
#include <string_view>

// An indicator type of the shell's: the library's indicator with its own fallback (see below).
#define SHELL_INDICATOR_TYPE(Name, name)                                                                     \
    struct Name {                                                                                            \
        AppIndicator parent;                                                                                 \
    };                                                                                                       \
    struct Name##Class {                                                                                     \
        AppIndicatorClass parent;                                                                            \
    };                                                                                                       \
    G_DEFINE_TYPE(Name, name, APP_INDICATOR_TYPE)                                                            \
    static void name##_init(Name*) {}

// With no tray on the session bus the indicator falls back to an X11 tray icon; on a Wayland
// desktop that icon cannot exist and GTK fails assertions making it. This kind of indicator has no
// fallback: it shows once a tray appears on the bus.
SHELL_INDICATOR_TYPE(WaylandIndicator, wayland_indicator)
static void wayland_indicator_class_init(WaylandIndicatorClass* type) {
    type->parent.fallback = nullptr;
    type->parent.unfallback = nullptr;
}

// On X11 the fallback is an XEmbed tray icon of the shell's own: it shows the picture as it is (the
// indicator's would look the symbolic icon up by name), and it is never named. GTK names a tray
// icon by unrealising and showing again the window the tray has just embedded, which GDK answers
// with a failed assertion at every start next to such a tray.
SHELL_INDICATOR_TYPE(XEmbedIndicator, xembed_indicator)

// The picture the XEmbed fallback shows, kept on the indicator.
static constexpr const char* fallback_picture_key = "shell-fallback-picture";

static void popup_indicator_menu(GtkStatusIcon*, gpointer indicator) {
    if (GtkMenu* menu = app_indicator_get_menu(APP_INDICATOR(indicator)))
        gtk_menu_popup_at_pointer(menu, nullptr);
}

static void popup_indicator_menu_at(GtkStatusIcon* icon, guint, guint, gpointer indicator) {
    popup_indicator_menu(icon, indicator);
}

static GtkStatusIcon* xembed_fallback(AppIndicator* indicator) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    auto* picture = static_cast<GdkPixbuf*>(g_object_get_data(G_OBJECT(indicator), fallback_picture_key));
    GtkStatusIcon* icon = picture ? gtk_status_icon_new_from_pixbuf(picture) : gtk_status_icon_new();
    if (const char* title = app_indicator_get_title(indicator)) {
        gtk_status_icon_set_title(icon, title);
        gtk_status_icon_set_tooltip_text(icon, title);
    }
    g_signal_connect(icon, "activate", G_CALLBACK(popup_indicator_menu), indicator);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(popup_indicator_menu_at), indicator);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return icon;
}

static void xembed_unfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    g_signal_handlers_disconnect_by_data(icon, indicator);
    gtk_status_icon_set_visible(icon, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(icon);
}

static void xembed_indicator_class_init(XEmbedIndicatorClass* type) {
    type->parent.fallback = xembed_fallback;
    type->parent.unfallback = xembed_unfallback;
}

namespace shell {

namespace {

AppIndicator* new_indicator(const char* id, const char* icon, const char* folder) {
    GdkDisplay* display = gdk_display_get_default();
    const GType type = display && GDK_IS_WAYLAND_DISPLAY(display) ? wayland_indicator_get_type()
                                                                  : xembed_indicator_get_type();
    return APP_INDICATOR(g_object_new(type, "id", id, "category", "ApplicationStatus", "icon-name", icon,
                                      "icon-theme-path", folder, nullptr));
}

namespace fs = std::filesystem;
using detail::GErrorOut;
using detail::GObjectPtr;

// One built tray: the session bus it shows on, the indicator and the menu the indicator exports.
struct Tray {
    std::string id;
    GObjectPtr<GDBusConnection> session_bus;
    GObjectPtr<AppIndicator> indicator;
    GObjectPtr<GtkWidget> menu;
};

// The application's trays, kept in its state registry so that they live as long as it does.
struct TrayRegistry {
    std::vector<std::unique_ptr<Tray>> trays;
};

// What an item's "activate" handler needs; owned by the signal connection.
struct ItemAction {
    App* app;
    std::string id;
    std::shared_ptr<const std::function<void(App&, const std::string&)>> handler;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
    const auto* action = static_cast<const ItemAction*>(data);
    if (!*action->handler)
        return;
    try {
        (*action->handler)(*action->app, action->id);
    } catch (...) {
        log::error(detail::log_target, "tray menu handler failed for \"{}\": {}", action->id,
                   runtime::describe_current_exception());
    }
}

void free_item_action(gpointer data, GClosure*) {
    delete static_cast<ItemAction*>(data);
}

// Appends the items to menu, submenus included. Every widget is shown: the exported menu leaves
// hidden items out.
void append_items(GtkMenuShell* menu, const std::vector<MenuItem>& items, App& app,
                  const std::shared_ptr<const std::function<void(App&, const std::string&)>>& handler) {
    for (const auto& item : items) {
        GtkWidget* widget = nullptr;
        switch (item.kind) {
        case MenuItem::Kind::Separator:
            widget = gtk_separator_menu_item_new();
            break;
        case MenuItem::Kind::Submenu: {
            widget = gtk_menu_item_new_with_label(item.text.c_str());
            GtkWidget* submenu = gtk_menu_new();
            append_items(GTK_MENU_SHELL(submenu), item.children, app, handler);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
            gtk_widget_show(submenu);
            break;
        }
        case MenuItem::Kind::Item:
            widget = gtk_menu_item_new_with_label(item.text.c_str());
            g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate),
                                  new ItemAction{&app, item.id, handler}, free_item_action, GConnectFlags{});
            break;
        }
        gtk_widget_set_sensitive(widget, TRUE);
        gtk_widget_show(widget);
        // The shell takes the floating reference; the menu owns its items from here on.
        gtk_menu_shell_append(menu, widget);
    }
}

// The PNG image the bytes hold, when it can be shown.
Result<GObjectPtr<GdkPixbuf>> decode_icon(std::span<const std::uint8_t> png) {
    if (png.empty())
        return fail("tray icon: no image data");
    GErrorOut error;
    auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", error.out()));
    if (!loader)
        return fail(fmt::format("tray icon: {}", error.message()));
    if (!gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), error.out()) ||
        !gdk_pixbuf_loader_close(loader.get(), error.out())) {
        return fail(fmt::format("tray icon: {}", error.message()));
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf || gdk_pixbuf_get_width(pixbuf) <= 0 || gdk_pixbuf_get_height(pixbuf) <= 0)
        return fail("tray icon: the image has no pixels");
    return GObjectPtr<GdkPixbuf>::retain(pixbuf);
}

// The icon's name: the indicator exports a name and a folder to look it up in. A symbolic icon's
// name ends with "-symbolic", which tells panels to recolour it.
std::string icon_name(std::string_view tray_id, bool symbolic) {
    std::string name = "tray-icon-";
    for (char c : tray_id)
        name += (g_ascii_isalnum(c) || c == '-' || c == '_') ? c : '_';
    return symbolic ? name + "-symbolic" : name;
}

// The indicator reads its icon from a file, so the image goes to the user's runtime folder (the
// cache folder when the session has none) as `file_name`; gives the folder.
Result<fs::path> write_icon(const std::string& identifier, const std::string& file_name,
                            std::span<const std::uint8_t> bytes) {
    const fs::path folder = fs::path(g_get_user_runtime_dir()) / identifier;
    const fs::path file = folder / file_name;
    auto written =
        write_file_atomic(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!written)
        return fail(fmt::format("tray icon: cannot write {}: {}", file.string(), written.error().text));
    return folder;
}

} // namespace

Result<void> build_tray(App& app, const TrayAttributes& attributes) {
    if (!is_main_thread())
        return fail("the tray can only be built on the main thread");
    if (attributes.id.empty())
        return fail("a tray needs an id");

    auto registry = app.state<TrayRegistry>();
    if (!registry) {
        app.manage(std::make_shared<TrayRegistry>());
        registry = app.state<TrayRegistry>();
        if (!registry)
            return fail("the tray registry cannot be kept by the application");
    }
    if (std::ranges::any_of(registry->trays, [&](const auto& t) { return t->id == attributes.id; }))
        return fail(fmt::format("a tray with id \"{}\" exists already", attributes.id));

    auto picture = decode_icon(attributes.icon_png);
    if (!picture)
        return std::unexpected(picture.error());
    const bool symbolic = !attributes.symbolic_icon_svg.empty();
    const std::string name = icon_name(attributes.id, symbolic);
    auto folder = symbolic ? write_icon(app.config().identifier, name + ".svg", attributes.symbolic_icon_svg)
                           : write_icon(app.config().identifier, name + ".png", attributes.icon_png);
    if (!folder)
        return std::unexpected(folder.error());

    auto tray = std::make_unique<Tray>();
    tray->id = attributes.id;
    // The indicator asks for the session bus and for the tray watcher's name in two separate
    // requests, and gives up for good when the watcher's answer comes first. With the bus already
    // connected, its own request completes at once and the order holds.
    GErrorOut bus_error;
    tray->session_bus =
        GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, bus_error.out()));
    if (!tray->session_bus)
        log::warn(detail::log_target, "the tray has no session bus to show on: {}", bus_error.message());
    tray->indicator =
        GObjectPtr<AppIndicator>::adopt(new_indicator(attributes.id.c_str(), name.c_str(), folder->c_str()));
    if (!tray->indicator)
        return fail("the tray indicator cannot be created");
    // The indicator asks for its fallback once it has learnt there is no watcher, after this call.
    g_object_set_data_full(G_OBJECT(tray->indicator.get()), fallback_picture_key,
                           g_object_ref(picture->get()), g_object_unref);
    app_indicator_set_icon_full(tray->indicator.get(), name.c_str(), attributes.tooltip.c_str());
    app_indicator_set_title(tray->indicator.get(), attributes.tooltip.c_str());

    tray->menu = GObjectPtr<GtkWidget>::retain(gtk_menu_new());
    auto handler =
        std::make_shared<const std::function<void(App&, const std::string&)>>(attributes.on_menu_event);
    append_items(GTK_MENU_SHELL(tray->menu.get()), attributes.menu, app, handler);
    gtk_widget_show(tray->menu.get());
    app_indicator_set_menu(tray->indicator.get(), GTK_MENU(tray->menu.get()));
    app_indicator_set_status(tray->indicator.get(), APP_INDICATOR_STATUS_ACTIVE);

    registry->trays.push_back(std::move(tray));
    return {};
}

} // namespace shell
