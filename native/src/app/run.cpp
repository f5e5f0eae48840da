/*
 * Builds the application and runs it. run registers the shell services, the shared capture, hotkey
 * and history state, the "gln" scheme with its shared-memory pixel path, the command dispatcher
 * and the setup hook, then hands the built application to the shell's loop and exits the process
 * with the loop's code. The configuration is built first, on a thread of its own, and a failure
 * there or in the build ends run with EXIT_FAILURE after one line on standard error. on_run_event
 * is the loop's event callback: it stops code-less exit requests, routes ended pages and forgets
 * waiting overlay pages when the loop is exiting.
 */
#include "app/run.h"

#include "app/commands.h"
#include "app/config.h"
#include "app/hotkeys.h"
#include "app/requests.h"
#include "app/scheme.h"
#include "app/setup.h"
#include "app/windows.h"
#include "core/capture_state.h"
#include "history/history.h"
#include "shell/services/autostart.h"
#include "shell/services/color_scheme.h"
#include "shell/services/dialog.h"
#include "shell/services/log_service.h"
#include "shell/services/registered_only.h"
#include "shell/services/shortcuts.h"
#include "shell/services/single_instance.h"
#include "shell/services/store.h"

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <optional>
#include <pthread.h>

namespace glintra {

namespace {

// The configuration is assembled on a thread with a generous stack, away from the main thread's
// early start-up; the caller waits for it at once. None when the thread cannot be started.
std::optional<shell::Config> build_config_on_own_thread() {
    // The thread body receives only a void*, so the result travels through this struct on the
    // caller's stack.
    struct Job {
        std::optional<shell::Config> config;
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // 8u << 20 is 8,388,608 bytes, an 8 MiB stack.
    pthread_attr_setstacksize(&attributes, 8u << 20);
    pthread_t thread;
    auto body = [](void* arg) -> void* {
        pthread_setname_np(pthread_self(), "gen-config");
        static_cast<Job*>(arg)->config = app_context();
        return nullptr;
    };
    const int started = pthread_create(&thread, &attributes, body, &job);
    // The attributes are only read at creation, so they can be destroyed whether or not the thread
    // started.
    pthread_attr_destroy(&attributes);
    if (started != 0)
        return std::nullopt;
    // Joining before the move keeps job alive while the thread writes to it and makes that write
    // visible here.
    pthread_join(thread, nullptr);
    return std::move(job.config);
}

} // namespace

void on_run_event(shell::App& app, shell::RunEvent& event) {
    // An exit request whose code tests false is prevented, so the process stays alive; an explicit
    // code passes through.
    if (auto* exit = std::get_if<shell::ExitRequested>(&event); exit && !exit->code)
        exit->prevent();
    if (auto* ended = std::get_if<shell::PageEnded>(&event))
        on_page_ended(app, *ended);
    if (std::holds_alternative<shell::Exiting>(event))
        forget_waiting_overlay_pages();
}

int run() {
    shell::AppBuilder builder;
    builder.service(std::make_unique<shell::SingleInstanceService>(on_second_instance))
        .service(std::make_unique<shell::LogService>())
        .service(std::make_unique<shell::StoreService>())
        .service(std::make_unique<shell::DialogService>())
        .service(std::make_unique<shell::FileAccessService>())
        .service(std::make_unique<shell::NotificationService>())
        .service(std::make_unique<shell::AutostartService>())
        .service(std::make_unique<shell::ColorSchemeService>())
        .service(std::make_unique<shell::GlobalShortcutService>(
            [](const shell::Shortcut& shortcut, shell::ShortcutState state) {
                // The application does not exist yet while the builder is filled, so the callback
                // looks it up with App::get each time it fires.
                on_global_shortcut(shell::App::get(), shortcut, state);
            }));

    auto trigger = [](CaptureMode mode, std::uint8_t delay_s) {
        trigger_capture(shell::App::get(), mode, delay_s);
    };
    builder.manage(std::make_shared<CaptureState>())
        .manage(std::make_shared<HotkeyState>(trigger))
        .manage(std::make_shared<HistoryLock>());

    auto config = build_config_on_own_thread();
    if (!config) {
        std::fputs("Failed to start Glintra: the configuration could not be built\n", stderr);
        return EXIT_FAILURE;
    }

    builder.scheme("gln", on_scheme_request);
    serve_pixels_through_shared_memory();
    builder.invoke_handler([](shell::CommandRequest request, std::shared_ptr<shell::Responder> responder) {
        const std::string name = request.name;
        if (!invoke_handler(shell::App::get(), std::move(request), responder)) {
            responder->reject(shell::Json(shell::command_not_found(name)));
        }
    });
    builder.setup(app_setup);
    auto app = builder.build(std::move(*config));
    if (!app) {
        // Told on standard error only (it is no log record), and the status says it too: whatever
        // started the program (a login's autostart, a script) sees that it is not running.
        std::fputs(fmt::format("Failed to start Glintra: {}\n", app.error().text).c_str(), stderr);
        return EXIT_FAILURE;
    }
    // std::exit ends the process with the loop's status, so run returns only on the two failure
    // paths above.
    std::exit(shell::run(**app, on_run_event));
}

} // namespace glintra
