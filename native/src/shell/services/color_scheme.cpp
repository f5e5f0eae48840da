#include "shell/services/color_scheme.h"

#include "shell/gobject_ptr.h"
#include "shell/log.h"
#include "shell/log_internal.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <optional>

namespace shell {

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance_namespace = "org.freedesktop.appearance";
constexpr const char* color_scheme_key = "color-scheme";
constexpr const char* prefer_dark_property = "gtk-application-prefer-dark-theme";

enum class Scheme { NoPreference, Dark, Light };

const char* scheme_name(Scheme scheme) {
    switch (scheme) {
    case Scheme::Dark:
        return "dark";
    case Scheme::Light:
        return "light";
    case Scheme::NoPreference:
        break;
    }
    return "no preference";
}

// The portal's numbers: 0 no preference, 1 dark, 2 light; anything else counts as no preference.
// Read answers the value inside one variant more than SettingChanged carries, and some portals
// wrap it once more still: every layer is taken off.
Scheme scheme_of(GVariant* value) {
    g_autoptr(GVariant) inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* unwrapped = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = unwrapped;
    }
    if (!g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32))
        return Scheme::NoPreference;
    switch (g_variant_get_uint32(inner)) {
    case 1:
        return Scheme::Dark;
    case 2:
        return Scheme::Light;
    default:
        return Scheme::NoPreference;
    }
}

} // namespace

// Everything lives on the main thread. The bus's callbacks each hold a reference of their own, so
// one that comes after stop() finds the state still there, marked stopped.
struct ColorSchemeService::State {
    detail::GObjectPtr<GCancellable> cancellable =
        detail::GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    detail::GObjectPtr<GDBusConnection> bus;
    guint watch = 0;
    guint subscription = 0;
    std::optional<Scheme> applied;
    bool stopped = false;

    void stop() {
        stopped = true;
        g_cancellable_cancel(cancellable.get());
        if (watch)
            g_bus_unwatch_name(std::exchange(watch, 0));
        if (subscription)
            g_dbus_connection_signal_unsubscribe(bus.get(), std::exchange(subscription, 0));
        bus.reset();
    }

    void apply(Scheme scheme) {
        GtkSettings* settings = gtk_settings_get_default();
        if (stopped || !settings || applied == scheme)
            return;
        applied = scheme;
        log::info(detail::log_target, "desktop colour scheme: {}", scheme_name(scheme));
        if (scheme == Scheme::NoPreference)
            gtk_settings_reset_property(settings, prefer_dark_property); // back to the theme's own
        else
            g_object_set(settings, prefer_dark_property, scheme == Scheme::Dark, nullptr);
    }
};

namespace {

using StateRef = std::shared_ptr<ColorSchemeService::State>;

// A reference handed to GLib as user data, and the notifier that drops it.
gpointer hold(const StateRef& state) {
    return new StateRef(state);
}
void drop(gpointer held) {
    delete static_cast<StateRef*>(held);
}
StateRef& held_state(gpointer held) {
    return *static_cast<StateRef*>(held);
}

void on_read(GObject* source, GAsyncResult* result, gpointer held) {
    std::unique_ptr<StateRef> state(static_cast<StateRef*>(held));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if ((*state)->stopped)
        return;
    // A portal without the key (or without the appearance settings) has no preference to give.
    if (!reply) {
        (*state)->apply(Scheme::NoPreference);
        return;
    }
    g_autoptr(GVariant) value = nullptr;
    g_variant_get(reply, "(v)", &value);
    (*state)->apply(scheme_of(value));
}

void on_portal_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer held) {
    auto& state = held_state(held);
    if (state->stopped)
        return;
    // Read (not ReadOne): every portal version has it.
    g_dbus_connection_call(bus, portal_name, portal_path, settings_interface, "Read",
                           g_variant_new("(ss)", appearance_namespace, color_scheme_key),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                           state->cancellable.get(), on_read, hold(state));
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer held) {
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    g_autoptr(GVariant) value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    if (g_strcmp0(space, appearance_namespace) == 0 && g_strcmp0(key, color_scheme_key) == 0)
        held_state(held)->apply(scheme_of(value));
}

void on_bus(GObject*, GAsyncResult* result, gpointer held) {
    std::unique_ptr<StateRef> state(static_cast<StateRef*>(held));
    g_autoptr(GError) error = nullptr;
    auto bus = detail::GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, &error));
    if ((*state)->stopped)
        return;
    if (!bus) {
        log::info(detail::log_target, "the desktop colour scheme is not followed: {}", error->message);
        return;
    }
    (*state)->bus = bus;
    // Subscribed before the first read, so that no change falls between the two.
    (*state)->subscription = g_dbus_connection_signal_subscribe(
        bus.get(), portal_name, settings_interface, "SettingChanged", portal_path, appearance_namespace,
        G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, hold(*state), drop);
    // A portal that starts later (after a program launched at login) is read when it appears.
    (*state)->watch = g_bus_watch_name_on_connection(bus.get(), portal_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                     on_portal_appeared, nullptr, hold(*state), drop);
}

} // namespace

ColorSchemeService::ColorSchemeService() : state_(std::make_shared<State>()) {}

ColorSchemeService::~ColorSchemeService() {
    state_->stop();
}

Result<void> ColorSchemeService::start(App&) {
    g_bus_get(G_BUS_TYPE_SESSION, state_->cancellable.get(), on_bus, hold(state_));
    return {};
}

void ColorSchemeService::stop(App&) {
    state_->stop();
}

} // namespace shell
