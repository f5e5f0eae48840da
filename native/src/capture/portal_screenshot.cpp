/*
 * Asks the desktop's Screenshot portal over D-Bus for one non-interactive picture and waits for
 * its Response signal on a private main context. take_desktop_picture makes that context the
 * thread default and connects to the session bus. Before calling Screenshot, it subscribes on the
 * request path built from its unique name and a counter token, and it subscribes again if the
 * portal returns a different handle. It then iterates the context until on_response fills a
 * Response or a deadline source fires. The returned URI is turned into a local file, which
 * read_picture converts through GdkPixbuf into packed RGBA; the file is removed afterwards when it
 * lies in a temporary folder. RAII wrappers release the GLib objects on every return path.
 */
#include "capture/portal_screenshot.h"

#include <atomic>
#include <filesystem>
#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <memory>
#include <optional>
#include <string>

namespace glintra::portal {

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object)
            g_object_unref(object);
    }
};
template <class T> using Owned = std::unique_ptr<T, GObjectUnref>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct CharsFree {
    void operator()(char* text) const { g_free(text); }
};
using CharsPtr = std::unique_ptr<char, CharsFree>;

// A main context that is this thread's default while it lives, so that the portal's answer is
// delivered to it and not to the program's main loop.
class ThreadContext {
  public:
    // Signal callbacks run in the context that was thread-default when they were subscribed, so
    // this object must exist before any Subscription. The destructor pops the context, so every
    // return restores the thread's previous default.
    ThreadContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;
    ~ThreadContext() {
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    GMainContext* get() const { return context_; }

  private:
    GMainContext* context_;
};

struct Response {
    std::optional<std::uint32_t> code;
    std::string uri;
};

// Parameters of the wrong type are ignored, which leaves code empty, so the wait goes on until the
// deadline. The "&s" string borrows from results and is copied before owned releases it. code is
// set last, so a waiting loop that sees it will also find uri filled.
void on_response(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                 gpointer data) {
    auto& response = *static_cast<Response*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
        return;
    guint32 code = 0;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    const VariantPtr owned(results);
    const char* uri = nullptr;
    if (g_variant_lookup(results, "uri", "&s", &uri) && uri)
        response.uri = uri;
    response.code = code;
}

// The object path the portal answers on for a request with this token.
std::string request_path(GDBusConnection* bus, const std::string& token) {
    // A unique name such as ":1.42" becomes "1_42", giving
    // "/org/freedesktop/portal/desktop/request/1_42/glintra3" for the token "glintra3".
    std::string sender = g_dbus_connection_get_unique_name(bus);
    if (sender.starts_with(':'))
        sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.')
            c = '_';
    return fmt::format("{}/request/{}/{}", portal_path, sender, token);
}

class Subscription {
  public:
    // The callback receives a raw pointer to the response, so the Response must outlive this
    // subscription. A null sender matches any sender.
    Subscription(GDBusConnection* bus, const std::string& path, Response& response)
        : bus_(bus),
          id_(g_dbus_connection_signal_subscribe(bus, nullptr, "org.freedesktop.portal.Request", "Response",
                                                 path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response,
                                                 &response, nullptr)) {}
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    // Unsubscribing here means no later signal can write into a Response that has gone out of
    // scope.
    ~Subscription() { g_dbus_connection_signal_unsubscribe(bus_, id_); }

  private:
    GDBusConnection* bus_;
    guint id_;
};

gboolean on_deadline(gpointer data) {
    *static_cast<bool*>(data) = true;
    // Returning G_SOURCE_REMOVE makes the deadline fire at most once.
    return G_SOURCE_REMOVE;
}

// The file's path when the portal wrote it where temporary files go (it removes none itself).
std::optional<std::filesystem::path> temporary(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.parent_path();
    // Only the file's direct parent is compared: /tmp/x.png is removed, but /tmp/sub/x.png is
    // kept.
    for (const char* temporary_folder : {g_get_tmp_dir(), g_get_user_runtime_dir(), g_get_user_cache_dir()}) {
        if (temporary_folder && folder == std::filesystem::path(temporary_folder))
            return file;
    }
    return std::nullopt;
}

Result<DesktopPicture> read_picture(const std::filesystem::path& file) {
    GError* raw_error = nullptr;
    Owned<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_file(file.c_str(), &raw_error));
    const ErrorPtr error(raw_error);
    if (!pixbuf)
        return fail(fmt::format("cannot read the portal's picture {}: {}", file.string(),
                                error ? error->message : "unknown error"));
    const int channels = gdk_pixbuf_get_n_channels(pixbuf.get());
    // Only 8-bit samples with three or four channels are accepted.
    if (gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8 || (channels != 3 && channels != 4))
        return fail(
            fmt::format("the portal's picture {} has a layout this program does not read", file.string()));
    DesktopPicture picture;
    picture.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf.get()));
    picture.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf.get()));
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf.get()));
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
    // Example: a 1920×1080 picture gives 1920·1080·4 = 8,294,400 bytes.
    picture.rgba.resize(std::size_t{picture.width} * picture.height * 4);
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        // Source rows lie stride bytes apart and may carry padding, while destination rows are
        // packed at width·4.
        const guint8* from = pixels + y * stride;
        std::uint8_t* to = picture.rgba.data() + std::size_t{y} * picture.width * 4;
        // from steps by the channel count, so a source alpha channel is skipped, and every pixel
        // gets full alpha.
        for (std::uint32_t x = 0; x < picture.width; ++x, from += channels, to += 4) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = 255; // the desktop has no see-through pixels
        }
    }
    return picture;
}

} // namespace

Result<DesktopPicture> take_desktop_picture(std::chrono::milliseconds timeout) {
    const ThreadContext context;
    GError* raw_error = nullptr;
    Owned<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (!bus)
        return fail(fmt::format("no session bus: {}", error ? error->message : "unknown error"));

    // The shared atomic counter gives each call, on any thread, its own token: "glintra1",
    // "glintra2", and so on.
    static std::atomic<unsigned> requests{0};
    const std::string token = fmt::format("glintra{}", ++requests);
    Response response;
    // Listening before asking: the answer may come before the call returns.
    auto subscription = std::make_unique<Subscription>(bus.get(), request_path(bus.get(), token), response);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // handle_token makes the portal answer on the path that request_path predicted.
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(FALSE));
    raw_error = nullptr;
    // The call uses the same timeout as the wait below, so a call can take up to about twice the
    // timeout, e.g. 5 s for the call plus 5 s for the wait.
    VariantPtr handle(g_dbus_connection_call_sync(
        bus.get(), portal_name, portal_path, "org.freedesktop.portal.Screenshot", "Screenshot",
        g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(timeout.count()), nullptr, &raw_error));
    error.reset(raw_error);
    if (!handle) {
        // Stripping removes the remote error prefix from the message, so only the portal's own
        // text remains.
        if (error)
            g_dbus_error_strip_remote_error(error.get());
        return fail(error ? error->message : "no answer");
    }
    // A portal older than request tokens answers on a path of its own choosing.
    const char* path = nullptr;
    g_variant_get(handle.get(), "(&o)", &path);
    // When the answer already came on the predicted path, no new subscription is made. Assigning a
    // new one drops the old subscription.
    if (path != request_path(bus.get(), token) && !response.code)
        subscription = std::make_unique<Subscription>(bus.get(), path, response);

    bool late = false;
    // The deadline is attached only to the private context, so it cannot fire on the program's
    // main loop.
    GSource* deadline = g_timeout_source_new(static_cast<guint>(timeout.count()));
    g_source_set_callback(deadline, on_deadline, &late, nullptr);
    g_source_attach(deadline, context.get());
    // Each blocking iteration dispatches only this context's sources: the Response signal and the
    // deadline.
    while (!response.code && !late)
        g_main_context_iteration(context.get(), TRUE);
    g_source_destroy(deadline);
    // The deadline is detached whether or not it fired, and the reference from
    // g_timeout_source_new is released.
    g_source_unref(deadline);
    subscription.reset();

    if (!response.code)
        return fail(fmt::format("no picture within {} s", timeout.count() / 1000.0));
    // The portal interface uses 1 for a cancelled request, and any other non-zero code for other
    // endings.
    if (*response.code != 0)
        return fail(*response.code == 1 ? "the request was cancelled"
                                        : "the portal could not take the picture");
    // A missing uri or a non-file URI converts to null and is reported with the URI text.
    CharsPtr file_name(g_filename_from_uri(response.uri.c_str(), nullptr, nullptr));
    if (!file_name)
        return fail(fmt::format("the portal's picture is not a local file ({})", response.uri));
    const std::filesystem::path file(file_name.get());
    auto picture = read_picture(file);
    // Removal happens whether or not the read succeeded, and a failure to remove is ignored.
    if (auto scratch = temporary(file)) {
        std::error_code ignored;
        std::filesystem::remove(*scratch, ignored);
    }
    return picture;
}

} // namespace glintra::portal
