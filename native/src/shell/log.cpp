#include "shell/log.h"

#include "shell/log_internal.h"

#include <atomic>
#include <glib.h>
#include <mutex>
#include <string>

namespace shell::log {

namespace {

std::atomic<Sink*> g_sink{nullptr};
std::atomic<detail::FatalErrorHandler> g_fatal_error_handler{nullptr};

Level level_of(GLogLevelFlags flags) {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
        return Level::Error;
    if (flags & G_LOG_LEVEL_WARNING)
        return Level::Warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO))
        return Level::Info;
    return Level::Debug;
}

GLogWriterOutput write_glib_record(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
    Sink* sink = g_sink.load(std::memory_order_acquire);
    // Before the logging service runs, GLib's own output keeps start-up problems visible.
    if (!sink)
        return g_log_writer_default(flags, fields, count, nullptr);
    const Level level = level_of(flags);
    if (!enabled(level))
        return G_LOG_WRITER_HANDLED;

    std::string_view domain, message;
    for (gsize i = 0; i < count; ++i) {
        const std::string_view key = fields[i].key;
        if (fields[i].length != -1)
            continue; // binary fields carry nothing we print
        const auto* value = static_cast<const char*>(fields[i].value);
        if (key == "GLIB_DOMAIN")
            domain = value;
        else if (key == "MESSAGE")
            message = value;
    }
    const std::string text =
        domain.empty() ? std::string(message) : std::string(domain) + ": " + std::string(message);
    try {
        sink->write(level, "gtk", text);
    } catch (...) {
        // A sink that fails must not take GLib's caller down with it.
    }
    // GLib ends the process once this returns. A library's fatal error (WebKit's, for a web process
    // that ends before it has told its process id) must not take the tray and hotkeys away for good.
    if (flags & G_LOG_LEVEL_ERROR)
        if (auto handler = g_fatal_error_handler.load(std::memory_order_acquire))
            handler(text);
    return G_LOG_WRITER_HANDLED;
}

} // namespace

void set_sink(Sink* sink) {
    g_sink.store(sink, std::memory_order_release);
}

bool enabled(Level level) {
    return static_cast<int>(level) >= static_cast<int>(Level::Info);
}

void write(Level level, std::string_view target, std::string_view message) {
    if (!enabled(level))
        return;
    if (Sink* sink = g_sink.load(std::memory_order_acquire))
        sink->write(level, target, message);
}

} // namespace shell::log

namespace shell::detail {

void route_glib_logging() {
    // GLib allows the writer to be set once per process.
    static std::once_flag once;
    std::call_once(once, [] { g_log_set_writer_func(log::write_glib_record, nullptr, nullptr); });
}

void set_fatal_error_handler(FatalErrorHandler handler) {
    log::g_fatal_error_handler.store(handler, std::memory_order_release);
}

} // namespace shell::detail
