#include "capture/screen.h"
#include "capture/screen_guard.h"

#include "capture/x11_connection.h"
#include "capture/x11_decode.h"
#include "capture/x11_pixels.h"
#include "capture/x11_shm.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fmt/format.h>
#include <mutex>
#include <new>
#include <xcb/randr.h>
#include <xcb/shm.h>

namespace glintra {

namespace {

using x11::Atom;
using x11::Connection;

// Enough for every monitor of a large desk captured at once; more idle memory than that is not
// worth keeping.
constexpr std::size_t max_idle_segments = 8;

// Generous bounds for property values, in 32-bit units.
constexpr std::uint32_t text_property_longs = 4096;
constexpr std::uint32_t state_property_longs = 64;
constexpr std::uint32_t xsettings_property_longs = 65536;

// A connection and what belongs to it.
struct Session {
    explicit Session(std::shared_ptr<Connection> c)
        : connection(std::move(c)),
          frames(max_idle_frames,
                 [connection =
                      connection](int fd) -> shell::Result<std::unique_ptr<shell::SharedMemoryBinding>> {
                     auto segment = x11::FileSegment::attach(connection, fd);
                     if (!segment)
                         return shell::fail(app_error_text(segment.error()));
                     return std::move(*segment);
                 }) {}

    std::shared_ptr<Connection> connection;
    // Frames' memory files the server writes captures into where it can (by file descriptor, 32 bits
    // a pixel): the frame is converted where the server put it.
    shell::SharedMemoryPool frames;
    // Segments the server writes into for any other format, converted from there into a frame's file.
    x11::SegmentPool pool{max_idle_segments};
    // Set when the server refused shared memory to this client (e.g. it runs on another machine);
    // Automatic then stays with plain GetImage.
    std::atomic<bool> shm_refused{false};
};

// A property reply and its value.
class Property {
  public:
    explicit Property(x11::Reply<xcb_get_property_reply_t> reply) : reply_(std::move(reply)) {}

    bool answered() const { return reply_ != nullptr; }
    // The property is set on the window (with any type).
    bool present() const { return reply_ && reply_->type != XCB_ATOM_NONE; }
    xcb_atom_t type() const { return reply_ ? reply_->type : xcb_atom_t{XCB_ATOM_NONE}; }

    std::string_view bytes() const {
        if (!reply_ || reply_->format != 8)
            return {};
        return {static_cast<const char*>(xcb_get_property_value(reply_.get())),
                static_cast<std::size_t>(xcb_get_property_value_length(reply_.get()))};
    }
    std::span<const std::uint8_t> raw() const {
        if (!reply_)
            return {};
        return {static_cast<const std::uint8_t*>(xcb_get_property_value(reply_.get())),
                static_cast<std::size_t>(xcb_get_property_value_length(reply_.get()))};
    }
    // The 32-bit items of the value, when its type is `type`.
    std::span<const std::uint32_t> items(xcb_atom_t type) const {
        if (!reply_ || reply_->type != type || reply_->format != 32)
            return {};
        return {static_cast<const std::uint32_t*>(xcb_get_property_value(reply_.get())), reply_->value_len};
    }

  private:
    x11::Reply<xcb_get_property_reply_t> reply_;
};

xcb_get_property_cookie_t ask_property(const Connection& c, xcb_window_t window, xcb_atom_t property,
                                       xcb_atom_t type, std::uint32_t longs) {
    return xcb_get_property(c.get(), 0, window, property, type, 0, longs);
}

Property take_property(const Connection& c, xcb_get_property_cookie_t cookie) {
    return Property(c.wait_quietly(xcb_get_property_reply, cookie));
}

std::optional<x11::Extents> extents_of(const Property& p) {
    const auto items = p.items(XCB_ATOM_CARDINAL);
    if (items.size() < 4)
        return std::nullopt;
    return x11::Extents{items[0], items[1], items[2], items[3]};
}

std::optional<std::string> title_of(const Property& net_wm_name, xcb_atom_t utf8, const Property& wm_name) {
    if (net_wm_name.type() == utf8 && !net_wm_name.bytes().empty())
        return x11::valid_utf8(net_wm_name.bytes());
    if (wm_name.bytes().empty())
        return std::nullopt;
    // STRING is Latin-1 by definition; clients that use another type mostly mean UTF-8.
    if (wm_name.type() == XCB_ATOM_STRING)
        return x11::latin1_to_utf8(wm_name.bytes());
    return x11::valid_utf8(wm_name.bytes());
}

class X11ScreenSource final : public ScreenSource {
  public:
    explicit X11ScreenSource(X11ScreenOptions options) : options_(std::move(options)) {}

    Result<std::vector<MonitorInfo>> list_monitors() override {
        return guarded([&] { return monitors(); });
    }
    Result<SharedRgba> capture_monitor(const MonitorInfo& monitor) override {
        return guarded([&] { return capture(monitor.rect); });
    }
    Result<std::vector<DesktopWindow>> list_windows() override {
        return guarded([&] { return windows(); });
    }
    void release_idle_memory() override {
        frame_memory_.release_idle();
        std::shared_ptr<Session> current;
        {
            std::lock_guard lock(mutex_);
            current = session_;
        }
        if (current) {
            current->frames.release_idle();
            current->pool.release_idle();
        }
    }

  private:
    Result<std::shared_ptr<Session>> session();
    Result<std::vector<MonitorInfo>> monitors();
    Result<SharedRgba> capture(const ScreenRect& rect);
    Result<SharedRgba> capture_shared(Session& session, const ScreenRect& rect, bool use_fd);
    Result<SharedRgba> shared_refused(Session& session, const ScreenRect& rect, AppError error);
    Result<SharedRgba> capture_plain(const Connection& c, const ScreenRect& rect);
    Result<std::vector<DesktopWindow>> windows();
    double scale_factor(const Connection& c);

    X11ScreenOptions options_;
    std::mutex mutex_;
    std::shared_ptr<Session> session_;
    // The frames' memory where the server cannot write it: a frame and whatever shares its pixels (a
    // page's answer, an action on the selection) hold its file; the next capture writes it again only
    // once all of them are done.
    shell::SharedMemoryPool frame_memory_{max_idle_frames};
};

Result<std::shared_ptr<Session>> X11ScreenSource::session() {
    std::lock_guard lock(mutex_);
    if (session_ && !session_->connection->failed())
        return session_;
    // A broken connection is dropped here; calls still holding it finish with their own error.
    session_.reset();
    auto connection = Connection::open(options_.display);
    if (!connection)
        return fail(connection.error());
    session_ = std::make_shared<Session>(std::move(*connection));
    return session_;
}

double X11ScreenSource::scale_factor(const Connection& c) {
    const char* env = std::getenv("GDK_SCALE");
    if (options_.scale_factor || env)
        return x11::resolve_scale(options_.scale_factor, env, std::nullopt);
    std::optional<std::int32_t> setting;
    const auto owner_cookie = xcb_get_selection_owner(c.get(), c.atom(Atom::XSettingsSelection));
    if (auto owner = c.wait_quietly(xcb_get_selection_owner_reply, owner_cookie); owner && owner->owner) {
        const xcb_atom_t settings = c.atom(Atom::XSettingsSettings);
        const Property value =
            take_property(c, ask_property(c, owner->owner, settings, settings, xsettings_property_longs));
        setting = x11::xsettings_integer(value.raw(), "Gdk/WindowScalingFactor");
    }
    return x11::resolve_scale(std::nullopt, nullptr, setting);
}

Result<std::vector<MonitorInfo>> X11ScreenSource::monitors() {
    auto current = session();
    if (!current)
        return fail(current.error());
    const Connection& c = *(*current)->connection;
    const double scale = scale_factor(c);

    std::vector<MonitorInfo> monitors;
    if (c.has_randr_monitors()) {
        const auto cookie = xcb_randr_get_monitors(c.get(), c.root(), 1);
        auto reply = c.wait(xcb_randr_get_monitors_reply, cookie, "RRGetMonitors");
        if (!reply)
            return fail(reply.error());
        std::vector<xcb_get_atom_name_cookie_t> names;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply->get()); it.rem;
             xcb_randr_monitor_info_next(&it)) {
            const xcb_randr_monitor_info_t& m = *it.data;
            if (m.width == 0 || m.height == 0)
                continue;
            monitors.push_back(
                MonitorInfo{{}, ScreenRect{m.x, m.y, m.width, m.height}, scale, m.primary != 0});
            names.push_back(xcb_get_atom_name(c.get(), m.name));
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            // A name is only for people reading logs; a monitor without one is still a monitor.
            if (auto name = c.wait_quietly(xcb_get_atom_name_reply, names[i])) {
                monitors[i].name.assign(xcb_get_atom_name_name(name.get()),
                                        static_cast<std::size_t>(xcb_get_atom_name_name_length(name.get())));
            }
        }
    }
    if (monitors.empty()) {
        // No RandR, or it knows no active monitor: the whole screen is the one monitor. Its size
        // is asked afresh, since the connection's setup keeps the size from connection time.
        auto geometry = c.wait(xcb_get_geometry_reply, xcb_get_geometry(c.get(), c.root()), "GetGeometry");
        if (!geometry)
            return fail(geometry.error());
        monitors.push_back(
            MonitorInfo{{}, ScreenRect{0, 0, (*geometry)->width, (*geometry)->height}, scale, true});
    }
    x11::order_monitors(monitors);
    // A server that names no primary monitor (Xvfb, a fresh Xorg) leaves the choice to its clients;
    // like the toolkit, take the first one, so that its overlay takes the keyboard focus.
    if (std::none_of(monitors.begin(), monitors.end(), [](const MonitorInfo& m) { return m.is_primary; }))
        monitors.front().is_primary = true;
    return monitors;
}

Result<SharedRgba> X11ScreenSource::capture(const ScreenRect& rect) {
    auto current = session();
    if (!current)
        return fail(current.error());
    Session& s = **current;
    const Connection& c = *s.connection;
    if (!c.pixel_format_problem().empty())
        return fail(fmt::format("Cannot capture the screen: unsupported pixel format ({})",
                                c.pixel_format_problem()));
    if (rect.width == 0 || rect.height == 0 || rect.width > UINT16_MAX || rect.height > UINT16_MAX ||
        rect.x < INT16_MIN || rect.x > INT16_MAX || rect.y < INT16_MIN || rect.y > INT16_MAX)
        return fail(fmt::format("Cannot capture {}×{} pixels at ({}, {}): outside what X can address",
                                rect.width, rect.height, rect.x, rect.y));

    switch (options_.transport) {
    case PixelTransport::GetImage:
        return capture_plain(c, rect);
    case PixelTransport::SharedMemoryFd:
        if (!c.has_shm_fd())
            return fail("The X server offers no shared memory by file descriptor to this client");
        return capture_shared(s, rect, true);
    case PixelTransport::SharedMemorySysV:
        if (!c.has_shm())
            return fail("The X server offers no shared memory to this client");
        return capture_shared(s, rect, false);
    case PixelTransport::Automatic:
        break;
    }
    if (c.has_shm() && !s.shm_refused.load())
        return capture_shared(s, rect, c.has_shm_fd());
    return capture_plain(c, rect);
}

namespace {

// Asks the server for the rectangle's pixels in segment `id`, which holds `size` bytes.
Result<void> shared_image(const Connection& c, const ScreenRect& rect, xcb_shm_seg_t id, std::size_t size) {
    const auto cookie =
        xcb_shm_get_image(c.get(), c.root(), static_cast<std::int16_t>(rect.x),
                          static_cast<std::int16_t>(rect.y), static_cast<std::uint16_t>(rect.width),
                          static_cast<std::uint16_t>(rect.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, id, 0);
    auto reply = c.wait(xcb_shm_get_image_reply, cookie, "ShmGetImage");
    if (!reply)
        return fail(reply.error());
    if ((*reply)->size < size)
        return fail(
            fmt::format("The X server returned {} bytes for an image of {} bytes", (*reply)->size, size));
    return {};
}

} // namespace

Result<SharedRgba> X11ScreenSource::capture_shared(Session& s, const ScreenRect& rect, bool use_fd) {
    const Connection& c = *s.connection;
    const x11::PixelFormat& format = c.pixel_format();
    const std::size_t stride = x11::row_stride(format, rect.width);
    const std::size_t size = stride * rect.height;
    if (use_fd && x11::converts_in_place(format)) {
        // The server writes into the frame's own memory file, which the overlay page then maps as it
        // is: one screenful of memory a frame, shared with the server, and no copy.
        auto draft = s.frames.take(size, "glintra-pixels");
        if (!draft)
            return shared_refused(s, rect, draft.error());
        auto& segment = static_cast<x11::FileSegment&>(*draft->binding());
        if (auto got = shared_image(c, rect, segment.id(), size); !got)
            return fail(got.error());
        x11::convert_to_rgba_in_place(draft->bytes(), rect.width, rect.height, format);
        // So that a window can show the frame drawn by the server, from this memory.
        segment.share_as_pixmap(static_cast<std::uint16_t>(rect.width),
                                static_cast<std::uint16_t>(rect.height));
        return SharedRgba{rect.width, rect.height, std::move(*draft).publish(), segment.pixmap()};
    }
    auto lease = s.pool.acquire(s.connection, size, use_fd);
    if (!lease)
        return shared_refused(s, rect, lease.error());
    if (auto got = shared_image(c, rect, (*lease)->id(), size); !got)
        return fail(got.error());
    // One pass from the server's segment straight into the frame's memory file.
    return SharedRgba::make(frame_memory_, rect.width, rect.height, [&](std::span<std::uint8_t> rgba) {
        x11::convert_to_rgba({(*lease)->data(), size}, stride, rect.width, rect.height, format, rgba.data());
    });
}

Result<SharedRgba> X11ScreenSource::shared_refused(Session& s, const ScreenRect& rect, AppError error) {
    if (options_.transport != PixelTransport::Automatic || s.connection->failed())
        return fail(std::move(error));
    // The server cannot share memory with us: use the plain request from now on.
    s.shm_refused = true;
    return capture_plain(*s.connection, rect);
}

Result<SharedRgba> X11ScreenSource::capture_plain(const Connection& c, const ScreenRect& rect) {
    const x11::PixelFormat& format = c.pixel_format();
    const auto cookie =
        xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, c.root(), static_cast<std::int16_t>(rect.x),
                      static_cast<std::int16_t>(rect.y), static_cast<std::uint16_t>(rect.width),
                      static_cast<std::uint16_t>(rect.height), ~0u);
    auto reply = c.wait(xcb_get_image_reply, cookie, "GetImage");
    if (!reply)
        return fail(reply.error());
    const std::size_t stride = x11::row_stride(format, rect.width);
    const auto length = static_cast<std::size_t>(xcb_get_image_data_length(reply->get()));
    if (length < stride * rect.height)
        return fail(fmt::format("The X server returned {} bytes for an image of {} bytes", length,
                                stride * rect.height));
    return SharedRgba::make(frame_memory_, rect.width, rect.height, [&](std::span<std::uint8_t> rgba) {
        x11::convert_to_rgba({xcb_get_image_data(reply->get()), length}, stride, rect.width, rect.height,
                             format, rgba.data());
    });
}

Result<std::vector<DesktopWindow>> X11ScreenSource::windows() {
    auto current = session();
    if (!current)
        return fail(current.error());
    const Connection& c = *(*current)->connection;

    const auto list_cookie =
        ask_property(c, c.root(), c.atom(Atom::NetClientListStacking), XCB_ATOM_WINDOW, UINT32_MAX / 4);
    const auto desktop_cookie =
        ask_property(c, c.root(), c.atom(Atom::NetCurrentDesktop), XCB_ATOM_CARDINAL, 1);
    auto list_reply = c.wait(xcb_get_property_reply, list_cookie, "GetProperty");
    const Property current_desktop = take_property(c, desktop_cookie);
    if (!list_reply)
        return fail(list_reply.error());
    const Property list(std::move(*list_reply));
    if (!list.present())
        return fail("No window manager lists the desktop's windows");
    const auto stacking = list.items(XCB_ATOM_WINDOW);
    std::optional<std::uint32_t> desktop;
    if (const auto items = current_desktop.items(XCB_ATOM_CARDINAL); !items.empty())
        desktop = items[0];

    // Every question about every window goes out before the first answer is read: one round trip
    // for the whole list instead of one per property.
    struct Questions {
        xcb_window_t window;
        xcb_get_property_cookie_t desktop, state, pid, net_name, name, klass, frame, shadow;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t origin;
    };
    std::vector<Questions> asked;
    asked.reserve(stacking.size());
    // The window manager lists bottom-most first.
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
        const xcb_window_t w = *it;
        asked.push_back(Questions{
            w,
            ask_property(c, w, c.atom(Atom::NetWmDesktop), XCB_ATOM_CARDINAL, 1),
            ask_property(c, w, c.atom(Atom::NetWmState), XCB_ATOM_ATOM, state_property_longs),
            ask_property(c, w, c.atom(Atom::NetWmPid), XCB_ATOM_CARDINAL, 1),
            ask_property(c, w, c.atom(Atom::NetWmName), c.atom(Atom::Utf8String), text_property_longs),
            ask_property(c, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, text_property_longs),
            ask_property(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, text_property_longs),
            ask_property(c, w, c.atom(Atom::NetFrameExtents), XCB_ATOM_CARDINAL, 4),
            ask_property(c, w, c.atom(Atom::GtkFrameExtents), XCB_ATOM_CARDINAL, 4),
            xcb_get_geometry(c.get(), w),
            xcb_translate_coordinates(c.get(), w, c.root(), 0, 0),
        });
    }

    std::vector<DesktopWindow> windows;
    windows.reserve(asked.size());
    for (const Questions& q : asked) {
        // Read every answer, even of a window that is left out, so none stays queued.
        const Property on_desktop = take_property(c, q.desktop);
        const Property state = take_property(c, q.state);
        const Property pid = take_property(c, q.pid);
        const Property net_name = take_property(c, q.net_name);
        const Property name = take_property(c, q.name);
        const Property klass = take_property(c, q.klass);
        const Property frame = take_property(c, q.frame);
        const Property shadow = take_property(c, q.shadow);
        const auto geometry = c.wait_quietly(xcb_get_geometry_reply, q.geometry);
        const auto origin = c.wait_quietly(xcb_translate_coordinates_reply, q.origin);

        // Windows of other workspaces are not on the screen being captured; sticky windows
        // (0xFFFFFFFF) are on all of them.
        if (const auto d = on_desktop.items(XCB_ATOM_CARDINAL);
            desktop && !d.empty() && d[0] != *desktop && d[0] != 0xFFFFFFFFu)
            continue;

        DesktopWindow window;
        window.id = q.window;
        if (state.answered()) {
            const auto atoms = state.items(XCB_ATOM_ATOM);
            window.minimized = std::ranges::find(atoms, c.atom(Atom::NetWmStateHidden)) != atoms.end();
        }
        if (const auto items = pid.items(XCB_ATOM_CARDINAL); !items.empty())
            window.pid = items[0];
        window.title = title_of(net_name, c.atom(Atom::Utf8String), name);
        window.app_name = x11::wm_class_app_name(klass.bytes());
        if (geometry && origin) {
            window.rect = x11::visible_window_rect(origin->dst_x, origin->dst_y, geometry->width,
                                                   geometry->height, extents_of(frame), extents_of(shadow));
        }
        windows.push_back(std::move(window));
    }
    if (c.failed())
        return fail(c.request_error("GetProperty", nullptr));
    return windows;
}

} // namespace

std::unique_ptr<ScreenSource> make_x11_screen_source(X11ScreenOptions options) {
    return std::make_unique<X11ScreenSource>(std::move(options));
}

} // namespace glintra
