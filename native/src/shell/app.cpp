#include "shell/app.h"

#include "shell/app_impl.h"
#include "shell/log.h"
#include "shell/log_internal.h"
#include "shell/main_thread.h"
#include "shell/runtime.h"
#include "shell/services/paths.h"
#include "shell/shared_bytes_internal.h"
#include "shell/text.h"
#include "shell/web_process.h"
#include "shell/web_process_internal.h"
#include "shell/window.h"
#include "shell/window_internal.h"
#include "webext/resident_pages.h"

#include <EGL/egl.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtk/gtk.h>
#include <iterator>
#include <linux/close_range.h>
#include <unistd.h>

namespace shell {

namespace {

// Set once by a successful build and never cleared: the application lives until the process ends.
App* g_app = nullptr;

void raise_event(App::Impl& impl, RunEvent& event) {
    if (!impl.on_event)
        return;
    try {
        impl.on_event(*g_app, event);
    } catch (...) {
        log::error(detail::log_target, "run-event handler failed: {}", runtime::describe_current_exception());
    }
}

void stop_services(App::Impl& impl) {
    // Reverse order: a service may rely on those started before it (the log on the way out).
    for (auto it = impl.services.rbegin(); it != impl.services.rend(); ++it) {
        try {
            (*it)->stop(*g_app);
        } catch (...) {
            log::error(detail::log_target, "stopping {} failed: {}", (*it)->name(),
                       runtime::describe_current_exception());
        }
    }
}

void end_loop(App::Impl& impl, int code) {
    impl.exiting = true;
    impl.exit_code = code;
    stop_services(impl);
    if (impl.loop_running)
        gtk_main_quit();
}

gboolean run_setup_hook(gpointer) {
    auto& impl = detail::app_impl();
    if (!impl.setup || impl.exiting)
        return G_SOURCE_REMOVE;
    Result<void> done;
    try {
        done = impl.setup(*g_app);
    } catch (...) {
        done = fail(runtime::describe_current_exception());
    }
    if (!done) {
        std::fputs(
            fmt::format("error while running the application's setup hook: {}\n", done.error().text).c_str(),
            stderr);
        end_loop(impl, 1);
    }
    return G_SOURCE_REMOVE;
}

// The processes WebKit started for this one that are still running (or not yet reaped): the
// children whose program is one of WebKit's helpers. Programs started for the user (a viewer opened
// from the history) are left alone.
std::vector<pid_t> web_helper_processes() {
    std::vector<pid_t> helpers;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream children(task.path() / "children");
        for (pid_t pid = 0; children >> pid;) {
            std::error_code unreadable;
            const auto program = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), unreadable);
            // A helper that has ended but is not reaped yet has no program left to name.
            if (unreadable || program.filename().string().starts_with("WebKit"))
                helpers.push_back(pid);
        }
    }
    return helpers;
}

// Runs the main context until WebKit's helpers have ended, or until the deadline.
bool wait_for_web_helpers(gint64 deadline) {
    while (!web_helper_processes().empty()) {
        if (g_get_monotonic_time() >= deadline)
            return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(2000);
    }
    return true;
}

// WebKit's helper processes end once the views and the context are gone, after the network
// process has written the page's storage. Left to themselves they would outlive the program (or
// its restart), still writing into its folders: on a loaded machine they may take longer than the
// grace they are given, and are then ended.
void release_web_processes(App::Impl& impl) {
    for (const auto& label : window_labels())
        if (auto window = get_window(label))
            (void)window->destroy();
    release_web_process();
    impl.web_settings.reset();
    impl.web_context.reset();
    if (impl.drop_pages_timer)
        g_source_remove(std::exchange(impl.drop_pages_timer, 0));
    constexpr gint64 grace = 2 * G_USEC_PER_SEC;
    if (wait_for_web_helpers(g_get_monotonic_time() + grace))
        return;
    const auto left = web_helper_processes();
    log::warn(detail::log_target, "ending {} web helper process(es) still running 2 s after the last window",
              left.size());
    for (const pid_t pid : left)
        ::kill(pid, SIGKILL);
    // A killed process ends as soon as it is scheduled; GLib's child watch reaps it.
    if (!wait_for_web_helpers(g_get_monotonic_time() + grace))
        log::warn(detail::log_target, "web helper processes still running at exit");
}

Result<void> check_scheme_names(const std::vector<std::pair<std::string, SchemeHandler>>& schemes) {
    std::set<std::string> seen{"app", "ipc", "http", "https", "file", "data", "blob", "about"};
    for (const auto& [name, handler] : schemes) {
        const bool valid = !name.empty() && std::isalpha(static_cast<unsigned char>(name[0])) &&
                           std::ranges::all_of(name, [](unsigned char c) {
                               return std::isalnum(c) || c == '+' || c == '-' || c == '.';
                           });
        if (!valid)
            return fail(fmt::format("invalid URI scheme name `{}`", name));
        if (!handler)
            return fail(fmt::format("URI scheme `{}` has no handler", name));
        if (!seen.insert(name).second)
            return fail(fmt::format("URI scheme `{}` is taken", name));
    }
    return {};
}

Result<void> make_window_icon(App::Impl& impl) {
    const Config& config = impl.config;
    if (config.window_icon_rgba.empty())
        return {};
    const int size = config.window_icon_size;
    if (size <= 0 || config.window_icon_rgba.size() != static_cast<std::size_t>(size) * size * 4)
        return fail(fmt::format("the window icon holds {} bytes, not {} × {} RGBA pixels",
                                config.window_icon_rgba.size(), size, size));
    // The configuration's bytes live as long as the program; GDK may keep them without copying.
    detail::GBytesPtr bytes(
        g_bytes_new_static(config.window_icon_rgba.data(), config.window_icon_rgba.size()));
    auto pixbuf = detail::GObjectPtr<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4));
    // Not every window's default: GTK would draw it for each new window, through the drawing
    // library's pool of memory shared with the X server, and a few of its pages taken there split
    // the block a screen-sized paint reuses, so that the pool keeps a second screenful.
    impl.window_icon = std::move(pixbuf);
    return {};
}

bool composited_rendering() {
    const char* acceleration = std::getenv("SHELL_HARDWARE_ACCELERATION");
    return acceleration && std::string_view(acceleration) == "always";
}

// The variables this process set for its own rendering; the programs it starts do not get them.
// In the environment of a run that began after a fatal error of the run before it, in the same
// process: "<CLOCK_BOOTTIME seconds> <the error's text>".
constexpr const char* restarted_after_variable = "SHELL_RESTARTED_AFTER";
// A run that meets a fatal error this soon after such a start ends with it: the cause lasts.
constexpr std::int64_t restart_quiet_seconds = 30;
constexpr std::size_t max_reason_size = 1000;

std::int64_t boot_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return now.tv_sec;
}

// Takes the marker of a restart after a fatal error out of the environment (the web processes and
// the programs started for the user have nothing to do with it) into the application.
void take_restart_reason(App::Impl& impl) {
    const char* value = std::getenv(restarted_after_variable);
    if (!value)
        return;
    const std::string text = value;
    ::unsetenv(restarted_after_variable);
    const std::size_t space = text.find(' ');
    impl.restarted_at = std::strtoll(text.substr(0, space).c_str(), nullptr, 10);
    impl.restart_reason = space == std::string::npos ? std::string() : text.substr(space + 1);
}

std::vector<std::string>& own_variables() {
    static std::vector<std::string> names;
    return names;
}

// A value the user set stays, and stays theirs.
void set_own_variable(const char* name, const char* value) {
    if (g_getenv(name))
        return;
    g_setenv(name, value, TRUE);
    own_variables().emplace_back(name);
}

// WebKit's side of the program opens an EGL display as it starts a web process, only to learn the
// render device it names to that process; the display loads Mesa's driver (with software GL, LLVM:
// 20-25 MiB) for as long as the program runs. libglvnd reads its list of drivers once, at the
// process's first EGL call: made here with a list that names none, it leaves WebKit no display and
// no device to name, and the web process opens a display of its own choosing, as it does when the
// program's display has no device (software GL). The helpers start later, without the variable, and
// load their drivers as before.
void load_no_egl_driver() {
    constexpr const char* drivers = "__EGL_VENDOR_LIBRARY_FILENAMES";
    if (g_getenv(drivers))
        return; // the user's choice of drivers, for the helpers too
    g_setenv(drivers, "/nonexistent", TRUE);
    eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    g_unsetenv(drivers);
}

// Without composited rendering nothing in the program draws with GL, yet GDK probes GLX when it
// opens the display and WebKit an EGL display for its DMA-BUF renderer and for the render device of
// its helpers: each loads Mesa's driver. Set before any thread reads the environment.
void skip_unused_gl() {
    if (composited_rendering())
        return;
    set_own_variable("GDK_GL", "disable");
    set_own_variable("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    load_no_egl_driver();
}

void create_web_context(App::Impl& impl) {
    // One context for the whole program: every view shares its schemes, security settings and
    // storage. The page's browser storage lives in the application's data folder.
    const auto data_dir = paths::app_data_dir(impl.config.identifier) / "webview";
    const auto cache_dir = std::filesystem::path(g_get_user_cache_dir()) / impl.config.identifier / "webview";
    auto manager = detail::GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
    impl.web_context = detail::GObjectPtr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(manager.get()));
    WebKitWebContext* context = impl.web_context.get();
    // A local page needs no HTTP cache; this model keeps the web process small.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    detail::install_web_extensions(context);

    impl.web_settings = detail::GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    WebKitSettings* settings = impl.web_settings.get();
    webkit_settings_set_enable_page_cache(settings, FALSE);
    // Composited rendering costs several hundred milliseconds per newly shown window where GL is
    // software-rendered, and the page's drawing is light; SHELL_HARDWARE_ACCELERATION=always turns it on.
    webkit_settings_set_hardware_acceleration_policy(
        settings, composited_rendering() ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                         : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    if (const char* console = std::getenv("SHELL_WEBVIEW_CONSOLE"); console && *console == '1')
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    detail::register_schemes(impl);
}

// The application with its web context and settings, made again when asked for after a release.
App::Impl& with_web_context() {
    auto& impl = detail::app_impl();
    if (!impl.web_context)
        create_web_context(impl);
    return impl;
}

} // namespace

namespace detail {

App* current_app() {
    return g_app;
}
App::Impl& app_impl() {
    return App::Impl::of(*g_app);
}
WebKitWebContext* web_context() {
    return with_web_context().web_context.get();
}
WebKitSettings* web_settings() {
    return with_web_context().web_settings.get();
}
GdkPixbuf* window_icon() {
    return g_app ? app_impl().window_icon.get() : nullptr;
}

namespace {

// Without a context, none of WebKit's code runs in this process until the next window, yet the pages
// it ran from stay mapped (60 MiB and more after a capture, most of what the idle program holds).
// They go back once WebKit's helpers have ended, which the program's side of WebKit still answers.
gboolean drop_pages_once_helpers_end(gpointer) {
    auto& impl = app_impl();
    if (!impl.web_context && !web_helper_processes().empty() &&
        g_get_monotonic_time() < impl.drop_pages_deadline)
        return G_SOURCE_CONTINUE;
    impl.drop_pages_timer = 0; // the source ends with this call
    if (!impl.web_context)     // else a window came first and runs that code again
        log::info(log_target, "idle: {} MiB of code pages unmapped", drop_clean_file_pages() >> 20);
    return G_SOURCE_REMOVE;
}

void tell_services_page_gone(const std::string& label) {
    for (auto& service : app_impl().services)
        guarded("page_gone", [&] { service->page_gone(*current_app(), label); });
}

} // namespace

void release_web_context() {
    auto& impl = app_impl();
    if (!impl.web_context)
        return;
    release_spare_views();
    impl.web_settings.reset();
    impl.web_context.reset();
    log::info(log_target, "the web context is released until the next window");
    impl.drop_pages_deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    if (!impl.drop_pages_timer)
        impl.drop_pages_timer = g_timeout_add(200, drop_pages_once_helpers_end, nullptr);
}

void page_load_started(const std::string& label) {
    app_impl().events.drop_window(label);
    tell_services_page_gone(label);
}

void page_ended(PageEnded ended) {
    tell_services_page_gone(ended.label);
    RunEvent event = std::move(ended);
    raise_event(app_impl(), event);
}

void window_closed(const std::string& label) {
    app_impl().events.drop_window(label);
    tell_services_page_gone(label);
    if (!window_labels().empty())
        return;
    release_unused_web_context();
    // Later, so that a window opened right after the last one closed (a pin replacing overlays)
    // keeps the program from being asked to exit.
    post_main([] {
        if (window_labels().empty())
            request_exit(std::nullopt);
    });
}

void restart_after_fatal_error(std::string_view reason) {
    App* app = g_app;
    // A failure while starting would only fail again.
    if (!app || !App::Impl::of(*app).loop_running)
        return;
    auto& impl = App::Impl::of(*app);
    const std::int64_t now = boot_seconds();
    if (impl.restart_reason && now - impl.restarted_at < restart_quiet_seconds)
        return;
    log::warn(log_target, "starting again after a fatal error");
    std::vector<char*> argv;
    for (auto& arg : impl.args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // What this run wrote to its standard streams is not lost with its image.
    std::fflush(stdout);
    std::fflush(stderr);
    ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
    ProgramEnvironment environment(
        {fmt::format("{}={} {}", restarted_after_variable, now, reason.substr(0, max_reason_size))});
    ::execve("/proc/self/exe", argv.data(), environment.envp());
    log::error(log_target, "restart failed: {}", std::strerror(errno));
}

void request_exit(std::optional<int> code) {
    auto& impl = app_impl();
    if (impl.exiting)
        return;
    RunEvent requested = ExitRequested{code};
    raise_event(impl, requested);
    if (std::get<ExitRequested>(requested).prevented)
        return;
    const int final_code = code.value_or(0);
    RunEvent exiting = Exiting{final_code};
    raise_event(impl, exiting);
    end_loop(impl, final_code);
}

} // namespace detail

App::App() : impl_(std::make_unique<Impl>()) {}

App& App::get() {
    if (!g_app) {
        std::fputs("shell: App::get() called before the application was built\n", stderr);
        std::abort();
    }
    return *g_app;
}

const Config& App::config() const {
    return impl_->config;
}

bool App::manage_any(std::type_index type, std::shared_ptr<void> value) {
    std::lock_guard lock(impl_->states_mutex);
    return impl_->states.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> App::state_any(std::type_index type) const {
    std::lock_guard lock(impl_->states_mutex);
    auto it = impl_->states.find(type);
    return it == impl_->states.end() ? nullptr : it->second;
}

std::vector<Service*> App::services() const {
    std::vector<Service*> list;
    for (auto& service : impl_->services)
        list.push_back(service.get());
    return list;
}

ProgramEnvironment::ProgramEnvironment() : ProgramEnvironment(std::vector<std::string>{}) {}

ProgramEnvironment::ProgramEnvironment(std::vector<std::string> extra) {
    const auto& own = own_variables();
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        if (std::find(own.begin(), own.end(), text.substr(0, text.find('='))) == own.end())
            entries_.emplace_back(text);
    }
    for (auto& entry : extra)
        entries_.push_back(std::move(entry));
    for (auto& entry : entries_)
        pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
}

std::vector<std::string> process_args() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return split_nul_terminated(all);
}

std::vector<std::string> App::args() const {
    return impl_->args;
}

std::optional<std::string> App::restart_reason() const {
    return impl_->restart_reason;
}

void App::emit(const std::string& event, const Json& payload) {
    std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    post_main([event, text = std::move(text)] {
        if (auto sent = detail::app_impl().events.emit(event, text); !sent)
            log::warn(detail::log_target, "emit: {}", sent.error().text);
    });
}

void App::exit(int code) {
    post_main([code] { detail::request_exit(code); });
}

void App::restart() {
    post_main([] {
        auto& impl = detail::app_impl();
        if (impl.exiting)
            return;
        impl.restart_requested = true;
        detail::request_exit(restart_exit_code);
    });
}

AppBuilder::AppBuilder() = default;
AppBuilder::~AppBuilder() = default;

AppBuilder& AppBuilder::service(std::unique_ptr<Service> service) {
    services_.push_back(std::move(service));
    return *this;
}

AppBuilder& AppBuilder::scheme(std::string name, SchemeHandler handler) {
    schemes_.emplace_back(std::move(name), std::move(handler));
    return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

Result<App*> AppBuilder::build(Config config) {
    if (g_app)
        return fail("the application is already built");
    if (auto names = check_scheme_names(schemes_); !names)
        return std::unexpected(names.error());
    skip_unused_gl();
    detail::claim_main_thread();
    detail::route_glib_logging();
    detail::set_fatal_error_handler(detail::restart_after_fatal_error);
    auto* app = new App; // lives until the process ends, like the GTK state it stands for
    auto& impl = *app->impl_;
    impl.config = std::move(config);
    impl.services = std::move(services_);
    impl.schemes = std::move(schemes_);
    impl.command_handler = std::move(handler_);
    impl.setup = std::move(setup_);
    impl.args = process_args();
    take_restart_reason(impl);
    impl.allowed_commands.insert(impl.config.allowed_commands.begin(), impl.config.allowed_commands.end());
    impl.content_security_policy = content_security_policy(impl.config);
    impl.page_files.emplace(impl.config.page);
    impl.events.set_delivery([](const std::string& label, const std::string& script) {
        auto window = get_window(label);
        return window && window->run_script(script).has_value();
    });
    for (auto& [type, value] : states_)
        impl.states.emplace(type, std::move(value));
    g_app = app;

    // The services start before GTK and WebKit: a second launch hands over to the running instance
    // and ends without paying for a display connection and a web context.
    for (std::size_t i = 0; i < impl.services.size(); ++i) {
        Result<void> started;
        try {
            started = impl.services[i]->start(*app);
        } catch (...) {
            started = fail(runtime::describe_current_exception());
        }
        if (!started) {
            // The ones already running let go of what they hold (the single-instance name).
            impl.services.resize(i);
            stop_services(impl);
            return std::unexpected(started.error());
        }
    }

    if (!gtk_init_check(nullptr, nullptr)) {
        stop_services(impl);
        const char* display = std::getenv("DISPLAY");
        return fail(fmt::format("cannot open the display{}",
                                display && *display ? fmt::format(" {}", display) : " (DISPLAY is not set)"));
    }
    if (auto icon = make_window_icon(impl); !icon) {
        stop_services(impl);
        return std::unexpected(icon.error());
    }
    create_web_context(impl);
    return app;
}

int run(App& app, RunEventHandler on_event) {
    auto& impl = App::Impl::of(app);
    if (!is_main_thread()) {
        std::fputs("shell: run() must be called on the thread that built the application\n", stderr);
        return 1;
    }
    impl.on_event = std::move(on_event);
    // Ahead of anything already posted: the program's setup comes before its first events.
    g_idle_add_full(G_PRIORITY_HIGH, run_setup_hook, nullptr, nullptr);
    impl.loop_running = true;
    if (!impl.exiting)
        gtk_main();
    impl.loop_running = false;
    release_web_processes(impl);

    if (impl.restart_requested) {
        std::vector<char*> argv;
        for (auto& arg : impl.args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        // Nothing of this run may leak into the next one: above all the sockets of the web and
        // network processes, which would otherwise outlive the restart, orphaned.
        ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
        // The next run sets its rendering variables again, as its own.
        ProgramEnvironment environment;
        ::execve("/proc/self/exe", argv.data(), environment.envp());
        log::error(detail::log_target, "restart failed: {}", std::strerror(errno));
    }
    return impl.exit_code;
}

} // namespace shell
