#pragma once
// One xcb connection with what the facility needs to know about the server: the root window, its
// pixel format, the atoms and the extensions. Private to the facility; xcb's own thread safety
// makes one connection usable from every thread.
#include "capture/x11_pixels.h"
#include "core/error.h"

#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <xcb/xcb.h>

namespace glintra::x11 {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// xcb hands out replies and errors allocated with malloc.
template <class T> using Reply = std::unique_ptr<T, FreeDeleter>;

enum class Atom {
    NetClientListStacking,
    NetCurrentDesktop,
    NetWmDesktop,
    NetWmState,
    NetWmStateHidden,
    NetWmPid,
    NetWmName,
    NetFrameExtents,
    GtkFrameExtents,
    Utf8String,
    XSettingsSelection, // _XSETTINGS_S<screen>
    XSettingsSettings,
    Count
};

class Connection {
  public:
    // Connects to `display` ($DISPLAY when empty) and reads the server's setup, atoms and
    // extensions in one round trip.
    static Result<std::shared_ptr<Connection>> open(const std::string& display);

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    xcb_connection_t* get() const { return connection_; }
    xcb_window_t root() const { return screen_->root; }
    std::uint16_t root_width() const { return screen_->width_in_pixels; }
    std::uint16_t root_height() const { return screen_->height_in_pixels; }
    const PixelFormat& pixel_format() const { return format_; }
    // Empty when root window images can be converted to RGBA, else why they cannot.
    const std::string& pixel_format_problem() const { return format_problem_; }
    xcb_atom_t atom(Atom which) const { return atoms_[static_cast<std::size_t>(which)]; }

    bool has_randr_monitors() const { return randr_monitors_; }
    bool has_shm() const { return shm_; }
    bool has_shm_fd() const { return shm_fd_; } // also true only over a local socket
    // The server makes pixmaps of depth 32 whose pixels are a shared segment's bytes, 4 a pixel,
    // rows unpadded.
    bool has_shm_pixmaps() const { return shm_pixmaps_; }
    std::uint8_t shm_first_error() const { return shm_first_error_; }

    // The connection can no longer be used (the server went away, or a protocol error).
    bool failed() const { return xcb_connection_has_error(connection_) != 0; }

    // The error text for a request that failed; takes the error (which may be null, meaning the
    // connection broke before the answer came).
    AppError request_error(std::string_view request, xcb_generic_error_t* error) const;

    // Waits for the reply of `cookie`; a missing reply becomes request_error's text.
    template <class T, class Cookie>
    Result<Reply<T>> wait(T* (*reply_fn)(xcb_connection_t*, Cookie, xcb_generic_error_t**), Cookie cookie,
                          std::string_view request) const {
        xcb_generic_error_t* error = nullptr;
        Reply<T> reply(reply_fn(connection_, cookie, &error));
        if (!reply)
            return fail(request_error(request, error));
        std::free(error);
        return reply;
    }

    // The same, when a failed request only means "no answer" to the caller.
    template <class T, class Cookie>
    Reply<T> wait_quietly(T* (*reply_fn)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                          Cookie cookie) const {
        xcb_generic_error_t* error = nullptr;
        Reply<T> reply(reply_fn(connection_, cookie, &error));
        std::free(error);
        return reply;
    }

    // Checks a request sent with its _checked variant.
    Result<void> check(xcb_void_cookie_t cookie, std::string_view request) const;

    const std::string& display_name() const { return display_; }

  private:
    Connection(xcb_connection_t* connection, std::string display);

    xcb_connection_t* connection_;
    std::string display_;
    const xcb_screen_t* screen_ = nullptr;
    int screen_number_ = 0;
    PixelFormat format_;
    std::string format_problem_;
    std::array<xcb_atom_t, static_cast<std::size_t>(Atom::Count)> atoms_{};
    bool randr_monitors_ = false;
    bool shm_ = false;
    bool shm_fd_ = false;
    bool shm_pixmaps_ = false;
    std::uint8_t shm_first_error_ = 0;

    Result<void> read_setup();
};

} // namespace glintra::x11
