/*
 * Captures monitors on a Wayland desktop through a connection of its own, opened on first use and
 * opened anew once the display reports an error. The registry and output listeners fill one Output
 * per wl_output with its description, and monitor listing turns those descriptions into
 * MonitorInfo. To capture, it asks the wlroots screen-copy manager for one frame, has it copied
 * into a reusable shared-memory buffer backed by a memfd, and converts that buffer to RGBA. When
 * no screen-copy manager is bound, it instead takes one Screenshot portal picture of the whole
 * desktop and cuts each output from it. list_monitors and capture_monitor hold one mutex, because
 * the session, its kept buffers and the portal picture are shared between calls. Listeners write
 * through the data pointers they were registered with, so each Output and FrameEvents must outlive
 * the proxy that reports to it.
 */
#include "capture/screen.h"
#include "capture/screen_guard.h"

#include "capture/portal_screenshot.h"
#include "capture/wayland_decode.h"
#include "shell/fs.h"

#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <list>
#include <mutex>
#include <new>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <wayland-client.h>

namespace glintra {

namespace {

using wayland::BufferOffer;
using wayland::OutputDescription;

// How long the compositor may take to describe or copy a frame.
constexpr auto frame_timeout = std::chrono::seconds(5);
// How long the Screenshot portal may take, its start on demand included.
constexpr auto portal_timeout = std::chrono::milliseconds(20000);

// Deleter for unique_ptr that calls the given Wayland destroy function and skips null, so
// resetting an empty pointer does nothing.
template <class T, void (*Destroy)(T*)> struct Destroyer {
    void operator()(T* p) const {
        if (p)
            Destroy(p);
    }
};
// A Wayland proxy owned by unique_ptr: resetting or destroying the pointer destroys the proxy
// through its matching destroy function.
template <class T, void (*Destroy)(T*)> using WlPtr = std::unique_ptr<T, Destroyer<T, Destroy>>;

using DisplayPtr = WlPtr<wl_display, wl_display_disconnect>;
using RegistryPtr = WlPtr<wl_registry, wl_registry_destroy>;
using ShmPtr = WlPtr<wl_shm, wl_shm_destroy>;
using ShmPoolPtr = WlPtr<wl_shm_pool, wl_shm_pool_destroy>;
using BufferPtr = WlPtr<wl_buffer, wl_buffer_destroy>;
using XdgOutputManagerPtr = WlPtr<zxdg_output_manager_v1, zxdg_output_manager_v1_destroy>;
using XdgOutputPtr = WlPtr<zxdg_output_v1, zxdg_output_v1_destroy>;
using CopyManagerPtr = WlPtr<zwlr_screencopy_manager_v1, zwlr_screencopy_manager_v1_destroy>;
using FramePtr = WlPtr<zwlr_screencopy_frame_v1, zwlr_screencopy_frame_v1_destroy>;

// wl_output has a destructor request only from version 3 on.
void drop_output(wl_output* output) {
    // registry_global binds wl_output at the compositor's version capped at 4, so an older
    // compositor can hand out a version 1 or 2 output; such an output is destroyed on the client
    // side only.
    if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
        wl_output_release(output);
    else
        wl_output_destroy(output);
}
using OutputPtr = WlPtr<wl_output, drop_output>;

// Reads errno, so it must run right after the failing call, before anything else can change errno;
// for example "mmap failed: Cannot allocate memory".
std::string system_failure(const char* call) {
    return fmt::format("{} failed: {}", call, std::strerror(errno));
}

// One output and the descriptions it has given so far.
struct Output {
    // The registry name the output was bound from; registry_global_remove matches on it.
    std::uint32_t global = 0;
    // Declared before `xdg`, so the xdg-output proxy is destroyed first, while the wl_output it
    // describes still exists.
    OutputPtr output;
    XdgOutputPtr xdg;
    // Filled piece by piece by the wl_output and xdg-output listeners, with `this` as their data.
    OutputDescription description;
};

// The buffer the compositor copies one output's frames into: a memory file of this process, kept
// for the next capture of the same size and format.
struct CopyBuffer {
    // The offer this buffer was made for; a later frame reuses the buffer only if format, width,
    // height and stride all match.
    BufferOffer offer;
    shell::UniqueFd fd;
    shell::UniqueMapping mapping;
    ShmPoolPtr pool;
    // Members are destroyed in reverse order, so the wl_buffer goes first, then its pool, then the
    // mapping and the file.
    BufferPtr buffer;
};

// A connection to the compositor of our own, apart from the toolkit's, so that captures can run off
// the main thread; one call at a time uses it.
struct Session {
    // Declared first, so the display is disconnected last, after every proxy below has been
    // destroyed.
    DisplayPtr display;
    RegistryPtr registry;
    ShmPtr shm;
    XdgOutputManagerPtr xdg_outputs;
    CopyManagerPtr copier;
    std::list<Output> outputs; // stable addresses: each is its listeners' data
    // One buffer per distinct offer seen so far; release_idle_memory clears them and the next
    // capture makes them again.
    std::vector<std::unique_ptr<CopyBuffer>> buffers;

    // Asks for an output's xdg-output once the manager and the wl_output both exist. It is called
    // from both registry branches because the manager and the outputs can be announced in either
    // order, and the `!output.xdg` check keeps it to one request per output.
    void describe(Output& output);
};

// ---------------------------------------------------------------- listeners

void output_geometry(void* data, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                     std::int32_t, const char*, const char*, std::int32_t transform) {
    // Only the transform is kept from the geometry event; the physical size, make and model are
    // not used.
    static_cast<Output*>(data)->description.transform = transform;
}
void output_mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
                 std::int32_t) {
    // Outputs also advertise modes they are not using; only the one flagged current gives the
    // frame size.
    if (!(flags & WL_OUTPUT_MODE_CURRENT))
        return;
    auto& d = static_cast<Output*>(data)->description;
    d.mode_width = width;
    d.mode_height = height;
}
// The done events are not needed: descriptions are read only after a round trip has delivered
// everything sent so far.
void output_done(void*, wl_output*) {}
void output_scale(void* data, wl_output*, std::int32_t factor) {
    static_cast<Output*>(data)->description.scale = factor;
}
// The wl_output name (version 4) fills the name only while it is still empty. xdg_name overwrites
// it unconditionally, so the xdg-output name wins whichever arrives first.
void output_name(void* data, wl_output*, const char* name) {
    auto& d = static_cast<Output*>(data)->description;
    if (d.name.empty())
        d.name = name;
}
void output_text(void*, wl_output*, const char*) {}
const wl_output_listener output_listener{output_geometry, output_mode, output_done,
                                         output_scale,    output_name, output_text};

// The logical position, in the compositor's layout coordinates, that monitor_of scales into the
// rectangle's origin.
void xdg_position(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
    auto& d = static_cast<Output*>(data)->description;
    d.logical_x = x;
    d.logical_y = y;
}
// The logical size, which layout_box and logical_box use when cutting from a portal picture.
void xdg_size(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
    auto& d = static_cast<Output*>(data)->description;
    d.logical_width = width;
    d.logical_height = height;
}
void xdg_done(void*, zxdg_output_v1*) {}
void xdg_name(void* data, zxdg_output_v1*, const char* name) {
    static_cast<Output*>(data)->description.name = name;
}
void xdg_description(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener xdg_output_listener{xdg_position, xdg_size, xdg_done, xdg_name,
                                                  xdg_description};

void Session::describe(Output& output) {
    if (xdg_outputs && output.output && !output.xdg) {
        output.xdg.reset(zxdg_output_manager_v1_get_xdg_output(xdg_outputs.get(), output.output.get()));
        zxdg_output_v1_add_listener(output.xdg.get(), &xdg_output_listener, &output);
    }
}

// Binds each interface this file uses at the lower of the compositor's version and the highest
// version handled here. Any other global is ignored.
void registry_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    auto& s = *static_cast<Session*>(data);
    const std::string_view which = interface;
    // A generic lambda with a template parameter, so each call names the proxy type explicitly
    // through `.operator()<T>`.
    const auto bind = [&]<class T>(const wl_interface& type, std::uint32_t highest) {
        return static_cast<T*>(wl_registry_bind(registry, name, &type, std::min(version, highest)));
    };
    if (which == wl_shm_interface.name) {
        s.shm.reset(bind.operator()<wl_shm>(wl_shm_interface, 1));
    } else if (which == zxdg_output_manager_v1_interface.name) {
        s.xdg_outputs.reset(bind.operator()<zxdg_output_manager_v1>(zxdg_output_manager_v1_interface, 3));
        // Outputs announced before the manager get their xdg-output now.
        for (auto& output : s.outputs)
            s.describe(output);
    } else if (which == zwlr_screencopy_manager_v1_interface.name) {
        s.copier.reset(bind.operator()<zwlr_screencopy_manager_v1>(zwlr_screencopy_manager_v1_interface, 3));
    } else if (which == wl_output_interface.name) {
        // std::list keeps this element's address fixed while others are added or removed, which
        // the listener data pointer relies on.
        Output& output = s.outputs.emplace_back();
        output.global = name;
        output.output.reset(bind.operator()<wl_output>(wl_output_interface, 4));
        wl_output_add_listener(output.output.get(), &output_listener, &output);
        s.describe(output);
    }
}

// Removing the Output destroys its xdg-output and wl_output proxies. Only outputs are tracked by
// registry name, so the removal of any other global leaves the session unchanged.
void registry_global_remove(void* data, wl_registry*, std::uint32_t name) {
    auto& s = *static_cast<Session*>(data);
    s.outputs.remove_if([&](const Output& output) { return output.global == name; });
}

const wl_registry_listener registry_listener{registry_global, registry_global_remove};

// What the compositor says about one frame.
struct FrameEvents {
    // One entry per shared-memory buffer event. offers_done is set only by buffer_done (version 3
    // and later); ready or failed ends the wait for the copy.
    std::vector<BufferOffer> offers;
    bool offers_done = false;
    bool y_invert = false;
    bool ready = false;
    bool failed = false;
};

void frame_buffer(void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width,
                  std::uint32_t height, std::uint32_t stride) {
    static_cast<FrameEvents*>(data)->offers.push_back({format, width, height, stride});
}
void frame_flags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
    // Only the y-invert bit is read; frame_to_rgba uses it to put the top row first.
    static_cast<FrameEvents*>(data)->y_invert = flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
}
void frame_ready(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
    static_cast<FrameEvents*>(data)->ready = true;
}
void frame_failed(void* data, zwlr_screencopy_frame_v1*) {
    static_cast<FrameEvents*>(data)->failed = true;
}
void frame_damage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t,
                  std::uint32_t) {}
// Offers of dmabuf buffers are ignored: only shared-memory offers are ever read.
void frame_dmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {}
void frame_buffer_done(void* data, zwlr_screencopy_frame_v1*) {
    static_cast<FrameEvents*>(data)->offers_done = true;
}
const zwlr_screencopy_frame_v1_listener frame_listener{
    frame_buffer, frame_flags, frame_ready, frame_failed, frame_damage, frame_dmabuf, frame_buffer_done};

// ---------------------------------------------------------------- the connection

std::string connection_error(wl_display* display) {
    // wl_display_get_error gives 0 when the display has recorded no error code, so the message
    // falls back to EPIPE's text.
    const int code = wl_display_get_error(display);
    return fmt::format("The connection to the Wayland compositor broke: {}",
                       std::strerror(code ? code : EPIPE));
}

// Sends all pending requests and blocks until the compositor has answered them, with no time
// limit.
Result<void> roundtrip(wl_display* display) {
    if (wl_display_roundtrip(display) < 0)
        return fail(connection_error(display));
    return {};
}

// Reads and handles events until `done` holds, the connection breaks or the time is up.
template <class Done> Result<void> dispatch_until(wl_display* display, Done done, const char* what) {
    // The deadline is fixed once, so retries after EINTR and repeated passes all share one
    // 5-second budget.
    const auto deadline = std::chrono::steady_clock::now() + frame_timeout;
    while (!done()) {
        // prepare_read fails while events are already queued; dispatching them may satisfy `done`
        // without reading the socket, which is checked right after.
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0)
                return fail(connection_error(display));
        }
        // After a successful prepare_read every path must either read or cancel, or other readers
        // of the display would block.
        if (done()) {
            wl_display_cancel_read(display);
            break;
        }
        // Flushing sends queued requests such as the copy request. EAGAIN only means the socket
        // buffer is full; what remains is sent on a later pass.
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            return fail(connection_error(display));
        }
        // Milliseconds left until the deadline, 5000 at the start; at zero or below, poll is
        // skipped and the wait counts as timed out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd{wl_display_get_fd(display), POLLIN, 0};
        const int polled = left.count() > 0 ? poll(&fd, 1, static_cast<int>(left.count())) : 0;
        if (polled <= 0) {
            wl_display_cancel_read(display);
            // A poll interrupted by a signal is retried against the same deadline.
            if (polled < 0 && errno == EINTR)
                continue;
            return fail(polled == 0 ? fmt::format("The Wayland compositor did not {} in time", what)
                                    : system_failure("poll"));
        }
        // The read fills the queue and the dispatch runs the listeners that may set `done`.
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
            return fail(connection_error(display));
    }
    return {};
}

// Creates a memfd of stride × height bytes, for example 7680 × 1080 = 8,294,400 for a
// 1920-pixel-wide output at 4 bytes per pixel, and maps it read-only, since only the compositor
// writes to it. On an early return the partly built CopyBuffer releases whatever it already holds.
Result<std::unique_ptr<CopyBuffer>> make_buffer(wl_shm* shm, const BufferOffer& offer) {
    auto buffer = std::make_unique<CopyBuffer>();
    buffer->offer = offer;
    const std::size_t size = std::size_t{offer.stride} * offer.height;
    buffer->fd = shell::UniqueFd(memfd_create("glintra-screen-copy", MFD_CLOEXEC));
    if (buffer->fd.get() < 0)
        return fail(system_failure("memfd_create"));
    if (ftruncate(buffer->fd.get(), static_cast<off_t>(size)) != 0)
        return fail(system_failure("ftruncate"));
    buffer->mapping =
        shell::UniqueMapping(mmap(nullptr, size, PROT_READ, MAP_SHARED, buffer->fd.get(), 0), size);
    if (!buffer->mapping.valid())
        return fail(system_failure("mmap"));
    // The pool and the wl_buffer cover the whole file from offset 0 with the offer's own layout,
    // so the compositor writes rows exactly `stride` bytes apart.
    buffer->pool.reset(wl_shm_create_pool(shm, buffer->fd.get(), static_cast<std::int32_t>(size)));
    buffer->buffer.reset(wl_shm_pool_create_buffer(
        buffer->pool.get(), 0, static_cast<std::int32_t>(offer.width),
        static_cast<std::int32_t>(offer.height), static_cast<std::int32_t>(offer.stride), offer.format));
    return buffer;
}

class WaylandScreenSource final : public ScreenSource {
  public:
    explicit WaylandScreenSource(WaylandScreenOptions options) : options_(std::move(options)) {}

    // Lists the monitors under the lock, using the current session or a newly opened one.
    Result<std::vector<MonitorInfo>> list_monitors() override {
        return guarded([&]() -> Result<std::vector<MonitorInfo>> {
            std::lock_guard lock(mutex_);
            auto session = current_session();
            if (!session)
                return fail(session.error());
            return monitors(**session);
        });
    }
    // Without a bound screen-copy manager (not offered, or turned off by the options), the capture
    // goes through the Screenshot portal.
    Result<SharedRgba> capture_monitor(const MonitorInfo& monitor) override {
        return guarded([&]() -> Result<SharedRgba> {
            std::lock_guard lock(mutex_);
            auto session = current_session();
            if (!session)
                return fail(session.error());
            if (!(*session)->copier)
                return capture_through_portal(**session, monitor);
            return capture(**session, monitor);
        });
    }
    // A Wayland client cannot learn where other clients' windows are.
    Result<std::vector<DesktopWindow>> list_windows() override { return std::vector<DesktopWindow>{}; }
    // Frees the kept portal picture, the record of outputs cut from it and the copy buffers; the
    // session stays open. The next portal capture takes a new picture, and the next screen-copy
    // capture makes its buffer again.
    void release_idle_memory() override {
        frame_memory_.release_idle();
        std::lock_guard lock(mutex_);
        desktop_picture_.reset();
        desktop_picture_cut_.clear();
        if (session_)
            session_->buffers.clear();
    }

  private:
    Result<Session*> current_session();
    Result<std::vector<MonitorInfo>> monitors(Session& session);
    Result<SharedRgba> capture(Session& session, const MonitorInfo& monitor);
    Result<SharedRgba> capture_through_portal(Session& session, const MonitorInfo& monitor);

    WaylandScreenOptions options_;
    // The portal's latest picture of the whole desktop, and the outputs cut from it so far: the
    // outputs of one capture are cut from one picture, and an output asked for again means a new
    // capture.
    std::optional<portal::DesktopPicture> desktop_picture_;
    // Names of the outputs already cut from desktop_picture_.
    std::set<std::string> desktop_picture_cut_;
    std::mutex mutex_;
    // Null until the first call, and replaced whenever the display reports an error.
    std::unique_ptr<Session> session_;
    shell::SharedMemoryPool frame_memory_{max_idle_frames};
};

// Reuses the session while the display reports no error; otherwise it drops the session, which
// destroys its proxies and buffers, and connects again.
Result<Session*> WaylandScreenSource::current_session() {
    if (session_ && wl_display_get_error(session_->display.get()) == 0)
        return session_.get();
    session_.reset();
    // An empty display option passes null, so libwayland picks the socket from WAYLAND_DISPLAY,
    // falling back to wayland-0, which is what the error message shows.
    const char* name = options_.display.empty() ? nullptr : options_.display.c_str();
    auto session = std::make_unique<Session>();
    session->display.reset(wl_display_connect(name));
    if (!session->display) {
        const char* shown = name ? name : std::getenv("WAYLAND_DISPLAY");
        return fail(fmt::format("Cannot connect to the Wayland compositor ({}): {}",
                                shown ? shown : "wayland-0", std::strerror(errno)));
    }
    session->registry.reset(wl_display_get_registry(session->display.get()));
    wl_registry_add_listener(session->registry.get(), &registry_listener, session.get());
    // The first round trip lists the globals; the second brings the outputs' descriptions.
    for (int i = 0; i < 2; ++i) {
        if (auto done = roundtrip(session->display.get()); !done)
            return fail(done.error());
    }
    // Dropping the manager here makes capture_monitor use the portal.
    if (!options_.use_screen_copy)
        session->copier.reset();
    session_ = std::move(session);
    return session_.get();
}

Result<std::vector<MonitorInfo>> WaylandScreenSource::monitors(Session& s) {
    // Outputs come, go and change between calls: handle what the compositor said meanwhile.
    if (auto done = roundtrip(s.display.get()); !done)
        return fail(done.error());
    // Without xdg-output no output has a logical position, and monitor_of reports only outputs
    // that are fully described.
    if (!s.xdg_outputs)
        return fail("The Wayland compositor does not say where its outputs are (no xdg-output)");
    std::vector<OutputDescription> descriptions;
    for (const auto& output : s.outputs)
        descriptions.push_back(output.description);
    return wayland::monitors_of(descriptions);
}

// Where the compositor lets no client copy the screen (GNOME, KDE): the desktop's Screenshot portal
// takes one picture of the whole desktop, which is cut into the outputs.
Result<SharedRgba> WaylandScreenSource::capture_through_portal(Session& s, const MonitorInfo& monitor) {
    // A new picture is taken when none is kept or when this output was already cut from the kept
    // one. For example, with outputs A and B: A takes a picture, B is cut from the same picture,
    // and A asked for again takes a new one.
    if (!desktop_picture_ || desktop_picture_cut_.contains(monitor.name)) {
        desktop_picture_.reset();
        desktop_picture_cut_.clear();
        auto picture = portal::take_desktop_picture(portal_timeout);
        if (!picture)
            return fail(
                fmt::format("Cannot capture the screen: this Wayland compositor offers no screen copying "
                            "(the wlroots screen-copy protocol), and the desktop's Screenshot portal "
                            "failed: {}",
                            app_error_text(picture.error())));
        desktop_picture_ = std::move(*picture);
    }
    // Recorded before the lookup, so even a failed lookup counts as a cut.
    desktop_picture_cut_.insert(monitor.name);
    std::vector<OutputDescription> descriptions;
    for (const auto& output : s.outputs)
        descriptions.push_back(output.description);
    // Matching on both the name and the rectangle treats an output that moved or changed size
    // since it was listed as gone.
    const auto output = std::ranges::find_if(descriptions, [&](const OutputDescription& d) {
        const auto described = wayland::monitor_of(d);
        return described && described->name == monitor.name && described->rect == monitor.rect;
    });
    if (output == descriptions.end())
        return fail("Monitor disappeared during capture");
    const auto layout = wayland::layout_box(descriptions);
    const auto& picture = *desktop_picture_;
    // Picture pixels per logical pixel: a 3840-wide picture of a 1920-wide layout gives 2. Both
    // axes must agree within 1%, and the negated comparison also rejects zero or a NaN scale.
    const double scale_x = picture.width / layout.width, scale_y = picture.height / layout.height;
    if (!(scale_x > 0) || std::abs(scale_x - scale_y) > 0.01 * scale_x)
        return fail(
            fmt::format("The Screenshot portal's picture ({}×{}) does not match the desktop's outputs "
                        "({}×{} logical pixels)",
                        picture.width, picture.height, layout.width, layout.height));
    // The result has the monitor's own pixel size; cut_output maps each of its pixels into the
    // picture.
    return SharedRgba::make(frame_memory_, monitor.rect.width, monitor.rect.height,
                            [&](std::span<std::uint8_t> rgba) {
                                wayland::cut_output(picture.rgba, picture.width, picture.height, layout,
                                                    *wayland::logical_box(*output), monitor.rect.width,
                                                    monitor.rect.height, rgba.data());
                            });
}

// Copies one output with screen-copy: it waits for the buffer offers, picks a readable one, reuses
// or makes a matching buffer, requests the copy and waits until it is ready, then converts the
// buffer to RGBA.
Result<SharedRgba> WaylandScreenSource::capture(Session& s, const MonitorInfo& monitor) {
    if (!s.shm)
        return fail("Cannot capture the screen: the Wayland compositor offers no shared memory");
    const auto output = std::ranges::find_if(s.outputs, [&](const Output& o) {
        const auto described = wayland::monitor_of(o.description);
        return described && described->name == monitor.name && described->rect == monitor.rect;
    });
    if (output == s.outputs.end())
        return fail("Monitor disappeared during capture");

    FrameEvents events;
    // The cursor is left out of the frame.
    FramePtr frame(zwlr_screencopy_manager_v1_capture_output(s.copier.get(), 0, output->output.get()));
    zwlr_screencopy_frame_v1_add_listener(frame.get(), &frame_listener, &events);
    // Before version 3 the offers come at once, without buffer_done: one round trip brings them all.
    const bool announces_end = zwlr_screencopy_frame_v1_get_version(frame.get()) >= 3;
    if (announces_end) {
        if (auto done = dispatch_until(
                s.display.get(), [&] { return events.offers_done || events.failed; }, "offer a buffer");
            !done)
            return fail(done.error());
    } else if (auto done = roundtrip(s.display.get()); !done) {
        return fail(done.error());
    }
    // The compositor can refuse the frame before offering any buffer.
    if (events.failed)
        return fail(fmt::format("The Wayland compositor could not copy output {}", monitor.name));
    // The first offer whose wl_shm format has a known pixel layout, or nothing.
    const auto offer = wayland::readable_offer(events.offers);
    if (!offer) {
        std::string offered;
        for (const auto& o : events.offers)
            offered += fmt::format("{}{:#010x}", offered.empty() ? "" : ", ", o.format);
        return fail(
            fmt::format("Cannot capture the screen: no pixel format this program reads among those the "
                        "compositor offers ({})",
                        offered.empty() ? "none in shared memory" : offered));
    }
    // The result is sized by the listed monitor, so an offer of a different size means the output
    // changed since it was listed.
    if (offer->width != monitor.rect.width || offer->height != monitor.rect.height)
        return fail(fmt::format("Output {} changed size during the capture ({}×{} instead of {}×{})",
                                monitor.name, offer->width, offer->height, monitor.rect.width,
                                monitor.rect.height));

    // A kept buffer is reused only when its format, width, height and stride all match the offer.
    const auto same = [&](const auto& b) {
        return b->offer.format == offer->format && b->offer.width == offer->width &&
               b->offer.height == offer->height && b->offer.stride == offer->stride;
    };
    auto kept = std::ranges::find_if(s.buffers, same);
    if (kept == s.buffers.end()) {
        auto made = make_buffer(s.shm.get(), *offer);
        if (!made)
            return fail(made.error());
        s.buffers.push_back(std::move(*made));
        // Points at the buffer just added, which is now the last element.
        kept = s.buffers.end() - 1;
    }
    const CopyBuffer& buffer = **kept;
    // The request is queued here and sent by the flush inside dispatch_until.
    zwlr_screencopy_frame_v1_copy(frame.get(), buffer.buffer.get());
    if (auto done = dispatch_until(
            s.display.get(), [&] { return events.ready || events.failed; }, "copy a frame");
        !done)
        return fail(done.error());
    if (events.failed)
        return fail(fmt::format("The Wayland compositor could not copy output {}", monitor.name));
    // The mapping now holds the copied frame with the offer's layout; frame_to_rgba packs it into
    // the shared RGBA memory.
    return SharedRgba::make(frame_memory_, offer->width, offer->height, [&](std::span<std::uint8_t> rgba) {
        wayland::frame_to_rgba(buffer.mapping.bytes(), *offer, events.y_invert, rgba.data());
    });
}

} // namespace

// The only way to make this source from outside this file; no connection is opened until the first
// call.
std::unique_ptr<ScreenSource> make_wayland_screen_source(WaylandScreenOptions options) {
    return std::make_unique<WaylandScreenSource>(std::move(options));
}

} // namespace glintra
