#include "shell/services/single_instance.h"

#include "shell/log.h"
#include "shell/services/hand_over_internal.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <gio/gio.h>
#include <iterator>
#include <thread>
#include <unistd.h>
#include <variant>

namespace shell {

namespace {

using detail::single_instance_interface;
using detail::single_instance_method;
constexpr const char* introspection_xml = R"(<node>
  <interface name="org.SingleInstance.DBus">
    <method name="ExecuteCallback">
      <arg name="args" type="as" direction="in"/>
      <arg name="cwd" type="s" direction="in"/>
    </method>
  </interface>
</node>)";

// A bus or an instance that answers nothing in this time is frozen: the start-up says so and ends
// rather than hang without a word (GIO's calls wait 25 s by default, its connection for ever).
constexpr gint bus_timeout_ms = hand_over_timeout_s * 1000;

// The ExecuteCallback call on connection; false with error set when it was not answered.
bool call_execute_callback(GDBusConnection* connection, const std::string& bus_name,
                           const std::string& object_path, const std::vector<std::string>& args,
                           const std::string& cwd, GError** error) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& arg : args)
        g_variant_builder_add(&list, "s", arg.c_str());
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection, bus_name.c_str(), object_path.c_str(), single_instance_interface, single_instance_method,
        g_variant_new("(ass)", &list, cwd.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, bus_timeout_ms,
        nullptr, error);
    return reply != nullptr;
}

// Owning handles for the GLib objects the service keeps beyond one function.
template <class T, auto Release> struct Releaser {
    void operator()(T* p) const {
        if (p)
            Release(p);
    }
};
template <class T, auto Release> using Owned = std::unique_ptr<T, Releaser<T, Release>>;
using ContextHandle = Owned<GMainContext, g_main_context_unref>;
using LoopHandle = Owned<GMainLoop, g_main_loop_unref>;
using ConnectionHandle = Owned<GDBusConnection, g_object_unref>;
using NodeInfoHandle = Owned<GDBusNodeInfo, g_dbus_node_info_unref>;

// What start() learns from the service thread.
struct Owner {};
struct NoBus {
    std::string reason;
};
struct Forwarded {};
using Outcome = std::variant<Owner, NoBus, Forwarded, Error>;

Result<std::vector<std::string>> own_arguments() {
    auto args = process_args();
    if (args.empty())
        return fail("cannot read this process's arguments from /proc/self/cmdline");
    return args;
}

} // namespace

struct SingleInstanceService::Impl {
    std::string bus_name;
    std::string object_path;
    SecondInstanceReceiver receiver;

    ContextHandle context{g_main_context_new()};
    LoopHandle loop{g_main_loop_new(context.get(), FALSE)};
    ConnectionHandle connection;
    NodeInfoHandle node;
    guint registration = 0;
    std::thread thread;

    ~Impl() { shut_down(); }

    // Service thread: connects, claims the name or forwards, then serves calls until stopped.
    void run(std::promise<Outcome> outcome) {
        g_main_context_push_thread_default(context.get());
        Outcome result = claim_or_forward();
        bool serving = std::holds_alternative<Owner>(result);
        outcome.set_value(std::move(result));
        if (serving)
            g_main_loop_run(loop.get());
        release();
        g_main_context_pop_thread_default(context.get());
    }

    Outcome claim_or_forward() {
        g_autoptr(GError) error = nullptr;
        g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!address)
            return NoBus{error->message};
        // A connection of our own, not the process-wide one: closing it at stop() drops the name and
        // the object whatever other parts of the process do with the shared bus.
        bool late = false;
        connection.reset(connect_within(address, &late, &error));
        if (late)
            return Error{fmt::format("single instance: the session bus did not answer within {} s",
                                     hand_over_timeout_s)};
        if (!connection)
            return NoBus{error->message};

        node.reset(g_dbus_node_info_new_for_xml(introspection_xml, &error));
        if (!node)
            return Error{fmt::format("single instance: {}", error->message)};

        // Exported before the name is claimed, so that a second process never finds the name
        // without the object behind it.
        static const GDBusInterfaceVTable vtable = {&Impl::on_method_call, nullptr, nullptr, {}};
        registration = g_dbus_connection_register_object(connection.get(), object_path.c_str(),
                                                         node->interfaces[0], &vtable, this, nullptr, &error);
        if (registration == 0)
            return Error{fmt::format("single instance: {}", error->message)};

        // The owner may be ending while we look; then the name is free on the next try.
        for (int attempt = 0; attempt < 3; ++attempt) {
            auto claimed = request_name();
            if (!claimed)
                return claimed.error();
            if (*claimed)
                return Owner{};
            bool silent = false;
            if (auto forwarded = forward(silent); forwarded)
                return Forwarded{};
            else if (attempt == 2 || silent) // an owner that says nothing is not one that is ending
                return forwarded.error();
        }
        return Error{"single instance: the running instance did not answer"};
    }

    // Connects to the bus at address on the service thread's context; late (and null) when the bus
    // took the connection but did not let it in within the bus timeout.
    GDBusConnection* connect_within(const gchar* address, bool* late, GError** error) {
        struct Pending {
            GDBusConnection* connection = nullptr;
            GError* error = nullptr;
            bool done = false;
        } pending;
        g_autoptr(GCancellable) cancellable = g_cancellable_new();
        g_dbus_connection_new_for_address(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable,
            [](GObject*, GAsyncResult* result, gpointer data) {
                auto* waiting = static_cast<Pending*>(data);
                waiting->connection = g_dbus_connection_new_for_address_finish(result, &waiting->error);
                waiting->done = true;
            },
            &pending);
        GSource* timer = g_timeout_source_new(bus_timeout_ms);
        g_source_set_callback(
            timer,
            [](gpointer cancel) -> gboolean {
                g_cancellable_cancel(G_CANCELLABLE(cancel));
                return G_SOURCE_REMOVE;
            },
            cancellable, nullptr);
        g_source_attach(timer, context.get());
        // The cancelled connection gives up its reads at once and finishes like any other.
        while (!pending.done)
            g_main_context_iteration(context.get(), TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
        *late = !pending.connection && g_cancellable_is_cancelled(cancellable);
        if (pending.error)
            g_propagate_error(error, pending.error);
        return pending.connection;
    }

    // true: this process owns the name now; false: another process does.
    Result<bool> request_name() {
        g_autoptr(GError) error = nullptr;
        constexpr guint32 do_not_queue = 4; // DBUS_NAME_FLAG_DO_NOT_QUEUE
        g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
            connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", bus_name.c_str(), do_not_queue), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, bus_timeout_ms, nullptr, &error);
        if (!reply)
            return fail(fmt::format("single instance: cannot request {}: {}", bus_name, error->message));
        guint32 code = 0;
        g_variant_get(reply, "(u)", &code);
        constexpr guint32 primary_owner = 1, already_owner = 4;
        return code == primary_owner || code == already_owner;
    }

    // silent: the owner did not answer within the bus timeout.
    Result<void> forward(bool& silent) {
        auto args = own_arguments();
        if (!args)
            return std::unexpected(args.error());
        g_autoptr(GError) error = nullptr;
        if (!call_execute_callback(connection.get(), bus_name, object_path, *args, detail::working_dir(),
                                   &error)) {
            silent = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
            if (silent)
                return fail(
                    fmt::format("the running instance did not answer within {} s", hand_over_timeout_s));
            return fail(fmt::format("cannot hand the arguments to the running instance: {}", error->message));
        }
        return {};
    }

    static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                               gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (g_strcmp0(method, single_instance_method) != 0) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                                  "No such method %s", method);
            return;
        }
        std::vector<std::string> args;
        g_autoptr(GVariant) list = g_variant_get_child_value(parameters, 0);
        g_autoptr(GVariant) cwd_value = g_variant_get_child_value(parameters, 1);
        GVariantIter iter;
        g_variant_iter_init(&iter, list);
        const gchar* arg = nullptr;
        while (g_variant_iter_next(&iter, "&s", &arg))
            args.emplace_back(arg);
        std::string cwd = g_variant_get_string(cwd_value, nullptr);

        // The caller only waits to know that we got it; it must not wait for what we do with it.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (!self->receiver)
            return;
        try {
            self->receiver(std::move(args), std::move(cwd));
        } catch (const std::exception& e) {
            log::error("single-instance", "second instance callback failed: {}", e.what());
        } catch (...) {
            log::error("single-instance", "second instance callback failed");
        }
    }

    // Service thread, after the loop: hand the name back and close the connection.
    void release() {
        if (!connection)
            return;
        if (registration != 0)
            g_dbus_connection_unregister_object(connection.get(), registration);
        registration = 0;
        g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
            connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "ReleaseName", g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
            bus_timeout_ms, nullptr, nullptr);
        g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
        connection.reset();
    }

    void shut_down() {
        if (!thread.joinable())
            return;
        // Quit from inside the loop: a quit sent before the loop runs would be lost.
        GSource* idle = g_idle_source_new();
        g_source_set_callback(
            idle,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop.get(), nullptr);
        g_source_attach(idle, context.get());
        g_source_unref(idle);
        thread.join();
    }
};

SingleInstanceService::SingleInstanceService(SecondInstanceCallback callback)
    : callback_(std::move(callback)) {}

SingleInstanceService::~SingleInstanceService() = default;

Result<void> SingleInstanceService::start(App& app) {
    App* running = &app;
    return start(app.config().identifier, [this, running](std::vector<std::string> args, std::string cwd) {
        if (callback_)
            callback_(*running, std::move(args), std::move(cwd));
    });
}

Result<void> SingleInstanceService::start(const std::string& identifier, SecondInstanceReceiver receiver) {
    stop();
    auto impl = std::make_unique<Impl>();
    impl->bus_name = single_instance_bus_name(identifier);
    impl->object_path = single_instance_object_path(impl->bus_name);
    impl->receiver = std::move(receiver);

    std::promise<Outcome> promise;
    auto future = promise.get_future();
    impl->thread = std::thread(
        [&impl = *impl, promise = std::move(promise)]() mutable { impl.run(std::move(promise)); });
    Outcome outcome = future.get();

    if (std::holds_alternative<Owner>(outcome)) {
        impl_ = std::move(impl);
        return {};
    }
    impl.reset(); // the thread has ended or ends now
    if (auto* no_bus = std::get_if<NoBus>(&outcome)) {
        std::fprintf(stderr, "No session bus (%s): running without single-instance protection\n",
                     no_bus->reason.c_str());
        return {};
    }
    if (std::holds_alternative<Forwarded>(outcome)) {
        // The running instance has our arguments; end before any later service touches anything.
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(0);
    }
    return std::unexpected(std::get<Error>(std::move(outcome)));
}

void SingleInstanceService::stop(App&) {
    stop();
}

void SingleInstanceService::stop() {
    impl_.reset();
}

} // namespace shell
