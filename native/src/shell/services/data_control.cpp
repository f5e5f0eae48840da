#include "shell/services/data_control_internal.h"

#include "shell/log.h"
#include "shell/log_internal.h"
#include "shell/runtime.h"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>
#include <wayland-client.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <unistd.h>

namespace shell::detail {

namespace {

template <class T, void (*destroy)(T*)> struct Destroy {
    void operator()(T* proxy) const { destroy(proxy); }
};
template <class T, void (*destroy)(T*)> using WaylandPtr = std::unique_ptr<T, Destroy<T, destroy>>;

// Writes the bytes into the reader's pipe and closes it. A reader that goes away early is no fault
// of ours: the write fails with EPIPE instead of the signal ending the program.
void write_to_reader(int fd, const std::vector<std::uint8_t>& bytes) {
    sigset_t pipe_signal, before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (errno == EPIPE) {
                // Take the signal the failed write raised on this thread before unblocking it.
                const timespec now{};
                (void)sigtimedwait(&pipe_signal, nullptr, &now);
            } else {
                log::warn(log_target, "the clipboard's reader could not be given its data: {}",
                          std::strerror(errno));
            }
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    close(fd);
}

// One selection this program offers, alive from set_selection until the compositor cancels it.
struct Source {
    WaylandPtr<zwlr_data_control_source_v1, zwlr_data_control_source_v1_destroy> proxy;
    std::vector<std::string> mime_types;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

void send_source(void* data, zwlr_data_control_source_v1*, const char* mime_type, int32_t fd) {
    const auto* source = static_cast<const Source*>(data);
    bool offered = false;
    for (const auto& type : source->mime_types)
        offered = offered || type == mime_type;
    if (!offered) {
        close(fd);
        return;
    }
    // A large image would hold the main thread for as long as the reader takes.
    runtime::spawn([fd, bytes = source->bytes] { write_to_reader(fd, *bytes); });
}

void cancel_source(void* data, zwlr_data_control_source_v1*) {
    delete static_cast<Source*>(data);
}

constexpr zwlr_data_control_source_v1_listener source_listener = {send_source, cancel_source};

// What others offer is of no interest here: each offer is released as it is announced.
void announce_offer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    zwlr_data_control_offer_v1_destroy(offer);
}
void select_offer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
void finish_device(void* data, zwlr_data_control_device_v1*);
void select_primary(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}

constexpr zwlr_data_control_device_v1_listener device_listener = {announce_offer, select_offer, finish_device,
                                                                  select_primary};

struct Binding {
    wl_display* display = nullptr;
    WaylandPtr<zwlr_data_control_manager_v1, zwlr_data_control_manager_v1_destroy> manager;
    WaylandPtr<zwlr_data_control_device_v1, zwlr_data_control_device_v1_destroy> device;
};

void finish_device(void* data, zwlr_data_control_device_v1*) {
    static_cast<Binding*>(data)->device.reset();
}

struct Global {
    std::uint32_t name = 0;
    bool hidden = false;
};

void registry_global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* found = static_cast<Global*>(data);
    if (std::string_view(interface) == zwlr_data_control_manager_v1_interface.name && !found->hidden)
        found->name = name;
}
void registry_global_remove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener registry_listener = {registry_global, registry_global_remove};

// Binds the manager and the default seat's device on GDK's connection. The registry is read on a
// queue of its own, so that no event of GDK's is dispatched here; the objects then join GDK's queue,
// which its main loop dispatches.
std::unique_ptr<Binding> bind() {
    GdkDisplay* gdk_display = gdk_display_get_default();
    if (!gdk_display || !GDK_IS_WAYLAND_DISPLAY(gdk_display))
        return nullptr;
    GdkSeat* gdk_seat = gdk_display_get_default_seat(gdk_display);
    wl_seat* seat = gdk_seat ? gdk_wayland_seat_get_wl_seat(gdk_seat) : nullptr;
    if (!seat)
        return nullptr;
    auto binding = std::make_unique<Binding>();
    binding->display = gdk_wayland_display_get_wl_display(gdk_display);

    WaylandPtr<wl_event_queue, wl_event_queue_destroy> queue(wl_display_create_queue(binding->display));
    if (!queue)
        return nullptr;
    // For tests: the program as a client the compositor does not offer data control to.
    Global global{0, std::getenv("SHELL_TEST_HIDE_DATA_CONTROL") != nullptr};
    {
        WaylandPtr<wl_registry, wl_registry_destroy> registry(wl_display_get_registry(binding->display));
        if (!registry)
            return nullptr;
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(registry.get()), queue.get());
        wl_registry_add_listener(registry.get(), &registry_listener, &global);
        if (wl_display_roundtrip_queue(binding->display, queue.get()) < 0 || global.name == 0)
            return nullptr;
        binding->manager.reset(static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry.get(), global.name, &zwlr_data_control_manager_v1_interface, 1)));
    }
    if (!binding->manager)
        return nullptr;
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(binding->manager.get()), nullptr);
    binding->device.reset(zwlr_data_control_manager_v1_get_data_device(binding->manager.get(), seat));
    if (!binding->device)
        return nullptr;
    zwlr_data_control_device_v1_add_listener(binding->device.get(), &device_listener, binding.get());
    wl_display_flush(binding->display);
    return binding;
}

// Bound once, and kept for as long as the connection it was bound on: to the program's end.
Binding* binding() {
    static Binding* const bound = bind().release();
    return bound;
}

} // namespace

bool data_control_available() {
    Binding* bound = binding();
    return bound && bound->device;
}

Result<void> data_control_set_selection(std::vector<std::string> mime_types,
                                        std::vector<std::uint8_t> bytes) {
    Binding* bound = binding();
    if (!bound || !bound->device)
        return fail("the compositor offers no data control");
    auto source = std::make_unique<Source>();
    source->proxy.reset(zwlr_data_control_manager_v1_create_data_source(bound->manager.get()));
    if (!source->proxy)
        return fail("the compositor's data control made no source");
    source->mime_types = std::move(mime_types);
    source->bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    for (const auto& type : source->mime_types)
        zwlr_data_control_source_v1_offer(source->proxy.get(), type.c_str());
    zwlr_data_control_source_v1_add_listener(source->proxy.get(), &source_listener, source.get());
    zwlr_data_control_device_v1_set_selection(bound->device.get(), source->proxy.get());
    // Until the compositor cancels it; the listener then frees it.
    source.release();
    if (wl_display_flush(bound->display) < 0 && errno != EAGAIN)
        return fail(std::string("the compositor could not be told: ") + std::strerror(errno));
    return {};
}

} // namespace shell::detail
