#pragma once
// The application's inside, shared by the shell's own source files. Private to the shell.
#include "shell/app.h"
#include "shell/events.h"
#include "shell/gobject_ptr.h"
#include "shell/page_files.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <typeindex>
#include <webkit2/webkit2.h>

namespace shell {

struct App::Impl {
    static Impl& of(App& app) { return *app.impl_; }

    Config config;
    std::vector<std::unique_ptr<Service>> services;
    std::vector<std::pair<std::string, SchemeHandler>> schemes;
    std::set<std::string> allowed_commands;
    CommandHandler command_handler;
    SetupHook setup;
    std::vector<std::string> args;

    std::mutex states_mutex;
    std::map<std::type_index, std::shared_ptr<void>> states;

    // Main thread only from here on.
    detail::GObjectPtr<WebKitWebContext> web_context;
    detail::GObjectPtr<WebKitSettings> web_settings;
    detail::GObjectPtr<GdkPixbuf> window_icon; // null without one
    // After a release: polls for WebKit's helpers to end, then drops the pages WebKit's code ran from.
    guint drop_pages_timer = 0;
    gint64 drop_pages_deadline = 0;
    std::optional<detail::PageFiles> page_files;
    std::string content_security_policy;
    detail::EventHub events;

    // Why this run began: the fatal error of the run before it, and when (CLOCK_BOOTTIME seconds).
    std::optional<std::string> restart_reason;
    std::int64_t restarted_at = 0;

    RunEventHandler on_event;
    std::atomic<bool> loop_running = false; // read by a fatal error's restart on any thread
    bool exiting = false;
    bool restart_requested = false;
    int exit_code = 0;
};

namespace detail {

App* current_app();    // nullptr before the application is built
App::Impl& app_impl(); // once built
void claim_main_thread();

// The single web context: every view of the program is made from it, made again when asked for
// after release_web_context. Main thread.
WebKitWebContext* web_context();
WebKitSettings* web_settings();
// Lets the context go, and with it WebKit's network process, while no view uses it. Main thread.
void release_web_context();

// The program's icon for windows the desktop lists (its task bar, its window switcher); null when
// it has none, or before the application is built. Main thread.
GdkPixbuf* window_icon();

// The origin every window's page comes from, and the address of a page path under it.
inline constexpr const char* page_origin = "app://localhost";
std::string page_address(const std::string& relative);

// Registers the page, IPC and program schemes on the context. Main thread, during the build.
void register_schemes(App::Impl& impl);

// Called by the window layer. Main thread.
void window_closed(const std::string& label);
void page_load_started(const std::string& label);
// Raises PageEnded; call it outside WebKit's signal emission.
void page_ended(PageEnded ended);

// Ends the loop after the run events (Exiting, then the services' stop); code none means the last
// window closed. Main thread.
void request_exit(std::optional<int> code);

} // namespace detail

} // namespace shell
