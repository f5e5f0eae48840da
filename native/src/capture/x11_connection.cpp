/*
 * Opens an XCB connection to an X display and gathers, in one batch of requests, what screen
 * capture needs: the screen picked by the display name, a fixed table of atoms, and whether RandR
 * 1.5 monitors and MIT-SHM (with file-descriptor passing and shared pixmaps) are available. It
 * also works out the root window's pixel format. Connection::open wraps even a failed xcb_connect
 * in a Connection, so the destructor releases it, and then runs read_setup. request_error turns an
 * X error or a lost connection into a message, and check applies it to requests that have no
 * reply.
 */
#include "capture/x11_connection.h"

#include <cstdlib>
#include <fmt/format.h>
#include <sys/socket.h>
#include <xcb/randr.h>
#include <xcb/shm.h>

namespace glintra::x11 {

namespace {

// The display name shown in messages: the given name, else $DISPLAY, else an empty string.
std::string shown_display(const std::string& display) {
    if (!display.empty())
        return display;
    const char* env = std::getenv("DISPLAY");
    return env ? env : "";
}

std::string connect_error_text(int code, const std::string& display) {
    const std::string name = shown_display(display);
    // A parse error with no name to parse means DISPLAY was unset rather than malformed.
    if (code == XCB_CONN_CLOSED_PARSE_ERR && name.empty())
        return "Cannot open the X display: DISPLAY is not set";
    const char* why = nullptr;
    switch (code) {
    case XCB_CONN_ERROR:
        why = "the server is not reachable";
        break;
    case XCB_CONN_CLOSED_PARSE_ERR:
        why = "not a display name";
        break;
    case XCB_CONN_CLOSED_INVALID_SCREEN:
        why = "no such screen";
        break;
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
        why = "out of memory";
        break;
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
        why = "a required extension is missing";
        break;
    default:
        break;
    }
    if (why)
        return fmt::format("Cannot open the X display \"{}\": {}", name, why);
    // A code with no text above is shown as its number.
    return fmt::format("Cannot open the X display \"{}\": connection error {}", name, code);
}

// The table is indexed by X core error code, 1 to 17; code 0 and codes past the table give null,
// so the caller falls back to other names or the number.
const char* core_error_name(std::uint8_t code) {
    static constexpr const char* names[] = {
        nullptr,     "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
        "BadCursor", "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
        "BadColor",  "BadGC",      "BadIDChoice", "BadName",     "BadLength", "BadImplementation",
    };
    return code < std::size(names) ? names[code] : nullptr;
}

// File descriptors can be passed only over a Unix-domain socket. A failed getsockname counts as
// not local, which turns fd passing off.
bool over_local_socket(xcb_connection_t* connection) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(xcb_get_file_descriptor(connection), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    return address.ss_family == AF_UNIX;
}

} // namespace

Connection::Connection(xcb_connection_t* connection, std::string display)
    : connection_(connection), display_(shown_display(display)) {}

// Runs for failed connections too; xcb_connect's result must always be disconnected.
Connection::~Connection() {
    xcb_disconnect(connection_);
}

Result<std::shared_ptr<Connection>> Connection::open(const std::string& display) {
    int screen_number = 0;
    xcb_connection_t* raw = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
    // xcb_connect never returns null: a failed connection is an object in an error state that
    // still has to be released.
    std::shared_ptr<Connection> connection(new Connection(raw, display));
    // The Connection is built before this check, so returning here still disconnects the failed
    // connection through the shared_ptr.
    if (const int code = xcb_connection_has_error(raw))
        return fail(connect_error_text(code, display));
    connection->screen_number_ = screen_number;
    if (auto ok = connection->read_setup(); !ok)
        return fail(ok.error());
    return connection;
}

Result<void> Connection::read_setup() {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    int index = screen_number_;
    // Counts `index` down while walking the screens, so screen 1 picks the second root. A screen
    // number past the list leaves screen_ null.
    for (auto it = xcb_setup_roots_iterator(setup); it.rem; xcb_screen_next(&it), --index) {
        if (index == 0) {
            screen_ = it.data;
            break;
        }
    }
    if (!screen_)
        return fail(fmt::format("The X display \"{}\" has no screen {}", display_, screen_number_));

    // Everything below goes out at once and is answered in one round trip.
    static constexpr std::array<std::string_view, static_cast<std::size_t>(Atom::Count)> names = {
        "_NET_CLIENT_LIST_STACKING",
        "_NET_CURRENT_DESKTOP",
        "_NET_WM_DESKTOP",
        "_NET_WM_STATE",
        "_NET_WM_STATE_HIDDEN",
        "_NET_WM_PID",
        "_NET_WM_NAME",
        "_NET_FRAME_EXTENTS",
        "_GTK_FRAME_EXTENTS",
        "UTF8_STRING",
        "",
        "_XSETTINGS_SETTINGS",
    };
    // The XSETTINGS selection is per screen, for example "_XSETTINGS_S0" for screen 0.
    const std::string xsettings_selection = fmt::format("_XSETTINGS_S{}", screen_number_);
    std::array<xcb_intern_atom_cookie_t, names.size()> cookies{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The XSettingsSelection slot takes the screen's own selection name, so the table's fixed
        // entry for that slot is never sent.
        const std::string_view name = i == static_cast<std::size_t>(Atom::XSettingsSelection)
                                          ? std::string_view(xsettings_selection)
                                          : names[i];
        // With only_if_exists 0 the server creates a missing atom, so each reply carries a usable
        // atom.
        cookies[i] = xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data());
    }
    // Prefetching sends both QueryExtension requests before blocking on either reply.
    xcb_prefetch_extension_data(connection_, &xcb_randr_id);
    xcb_prefetch_extension_data(connection_, &xcb_shm_id);
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection_, &xcb_randr_id);
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection_, &xcb_shm_id);
    std::optional<xcb_randr_query_version_cookie_t> randr_version;
    std::optional<xcb_shm_query_version_cookie_t> shm_version;
    if (randr && randr->present)
        randr_version = xcb_randr_query_version(connection_, 1, 5);
    if (shm && shm->present) {
        shm_version = xcb_shm_query_version(connection_);
        // MIT-SHM's error codes start at first_error; request_error relies on this to name
        // BadShmSeg.
        shm_first_error_ = shm->first_error;
    }

    // Replies are collected in the order the requests went out.
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto reply = wait(xcb_intern_atom_reply, cookies[i], "InternAtom");
        if (!reply)
            return fail(reply.error());
        atoms_[i] = (*reply)->atom;
    }
    if (randr_version) {
        // A missing reply leaves randr_monitors_ untouched here.
        if (auto reply = wait_quietly(xcb_randr_query_version_reply, *randr_version))
            randr_monitors_ =
                reply->major_version > 1 || (reply->major_version == 1 && reply->minor_version >= 5);
    }
    if (shm_version) {
        if (auto reply = wait_quietly(xcb_shm_query_version_reply, *shm_version)) {
            shm_ = true;
            const bool fd_capable =
                reply->major_version > 1 || (reply->major_version == 1 && reply->minor_version >= 2);
            // File descriptors travel only over a local socket; sending one over TCP would break
            // the whole connection.
            shm_fd_ = fd_capable && over_local_socket(connection_);
            shm_pixmaps_ = reply->shared_pixmaps && reply->pixmap_format == XCB_IMAGE_FORMAT_Z_PIXMAP;
        }
    }
    // A connection that broke during these requests fails the whole setup.
    if (failed())
        return fail(request_error("QueryVersion", nullptr));

    // The pixel format of the root window's images.
    format_.msb_first = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    bool format_found = false;
    bool packed_depth_32 = false; // what a shared pixmap of RGBA bytes needs
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        // The bits per pixel and scanline padding of the root window's depth describe how its
        // image bytes are laid out.
        if (it.data->depth == screen_->root_depth) {
            format_.bits_per_pixel = it.data->bits_per_pixel;
            format_.scanline_pad = it.data->scanline_pad;
            format_found = true;
        }
        packed_depth_32 |=
            it.data->depth == 32 && it.data->bits_per_pixel == 32 && it.data->scanline_pad <= 32;
    }
    bool allows_depth_32 = false;
    for (auto depth = xcb_screen_allowed_depths_iterator(screen_); depth.rem; xcb_depth_next(&depth))
        allows_depth_32 |= depth.data->depth == 32;
    // Shared pixmaps also need a depth-32 format packed into 32-bit pixels and a screen that
    // allows depth 32.
    shm_pixmaps_ = shm_pixmaps_ && packed_depth_32 && allows_depth_32;
    const xcb_visualtype_t* visual = nullptr;
    for (auto depth = xcb_screen_allowed_depths_iterator(screen_); depth.rem && !visual;
         xcb_depth_next(&depth)) {
        for (auto v = xcb_depth_visuals_iterator(depth.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == screen_->root_visual) {
                visual = v.data;
                break;
            }
        }
    }
    // A pixel format that cannot be read is recorded in format_problem_ instead of failing, so the
    // connection stays usable.
    if (!format_found || !visual) {
        format_problem_ = fmt::format("no pixmap format for depth {}", screen_->root_depth);
    } else if (visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR &&
               visual->_class != XCB_VISUAL_CLASS_DIRECT_COLOR) {
        format_problem_ = "the root window does not use true colour";
    } else {
        format_.red_mask = visual->red_mask;
        format_.green_mask = visual->green_mask;
        format_.blue_mask = visual->blue_mask;
        // The masks are complete here; unsupported_reason judges whether the layout can be read.
        format_problem_ = unsupported_reason(format_);
    }
    return {};
}

// Takes ownership of `error` and frees it. A null error means either the connection broke or the
// request got no answer.
AppError Connection::request_error(std::string_view request, xcb_generic_error_t* error) const {
    Reply<xcb_generic_error_t> owned(error);
    if (!owned) {
        if (failed())
            return AppError(fmt::format("Lost the connection to the X display \"{}\"", display_));
        return AppError(fmt::format("X request {} got no answer", request));
    }
    const std::uint8_t code = owned->error_code;
    if (const char* name = core_error_name(code))
        return AppError(fmt::format("X request {} failed: {}", request, name));
    // BadShmSeg is the first error code MIT-SHM defines, so it equals the stored first_error.
    if (shm_ && code == shm_first_error_)
        return AppError(fmt::format("X request {} failed: BadShmSeg", request));
    return AppError(fmt::format("X request {} failed: error {}", request, code));
}

// Blocks until the request has been processed, then reports its X error or a broken connection.
Result<void> Connection::check(xcb_void_cookie_t cookie, std::string_view request) const {
    if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie))
        return fail(request_error(request, error));
    if (failed())
        return fail(request_error(request, nullptr));
    return {};
}

} // namespace glintra::x11
