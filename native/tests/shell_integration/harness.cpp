/*
 * Runs a real application in-process for tests. SetUp points the home and data folders at a
 * temporary one, config builds the page and its permissions, and run installs the "test" scheme,
 * starts a watchdog and blocks on the loop. Page reports land in reports and on_report, and served
 * answers other paths. later and once put work on the main thread, and open makes a 320×240
 * window. After each run, any child process still alive fails the test.
 */
#include "harness.h"

#include "shell/main_thread.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace shell_test {

namespace {

// The ids of the processes this one started that are still running, space-separated.
std::string child_processes() {
    // Collects the direct children of every thread of this process; a folder that cannot be read
    // adds nothing, so the result is "" when none are found.
    std::string ids;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream children(task.path() / "children");
        for (std::string id; children >> id;)
            ids += (ids.empty() ? "" : " ") + id;
    }
    return ids;
}

} // namespace

void ShellTest::SetUp() {
    // The web view keeps its storage under the application's folders: keep them out of the real home.
    setenv("HOME", home_.path().c_str(), 1);
    // Each XDG variable, when set, wins over the folder derived from HOME, so all three are pinned
    // as well.
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
}

shell::Config ShellTest::config(std::vector<PageFile> files, std::string script_hash) {
    // The common script joins every page, whatever the test passes.
    files.push_back(common_script());
    shell::Config c;
    c.product_name = "Shell Test";
    c.version = "1.2.3";
    c.identifier = "dev.example.shell-test";
    c.page = make_page(files, std::move(script_hash));
    c.csp = {
        {"default-src", {"'self'", "ipc:"}},
        {"script-src", {"'self'"}},
        {"connect-src", {"'self'", "ipc:", "test:", "work:"}},
    };
    c.allowed_commands = {
        "plugin:event|listen",      "plugin:event|unlisten",   "plugin:event|emit",
        "plugin:event|emit_to",     "plugin:window|set_size",  "plugin:window|close",
        "plugin:window|destroy",    "plugin:window|set_focus", "plugin:window|start_dragging",
        "plugin:window|is_visible", "plugin:app|name",         "plugin:app|version",
        "plugin:app|identifier",    "plugin:app|bundle_type",  "plugin:probe|ping",
        "plugin:probe|unknown",
    };
    return c;
}

int ShellTest::run(shell::Config config, std::function<void(shell::App&)> setup,
                   shell::RunEventHandler on_event, std::chrono::milliseconds limit) {
    builder.scheme(
        "test", [this](shell::SchemeRequest request, std::shared_ptr<shell::SchemeResponder> responder) {
            test_scheme_paths.push_back(request.path);
            if (request.path == "/report") {
                // Parsed without throwing, so a malformed body is still stored and keeps reports
                // in order of arrival.
                reports.push_back(Json::parse(request.body.begin(), request.body.end(), nullptr, false));
                // The request is answered before on_report runs, which may end the run.
                responder->respond({200, {{"Content-Type", "text/plain"}}, {}});
                if (on_report)
                    on_report(reports.back());
                return;
            }
            auto file = served.find(request.path);
            // Any path not in served is answered with 404.
            if (file == served.end())
                return responder->respond({404, {}, {}});
            responder->respond({200,
                                {{"Content-Type", file->second.mime}},
                                shell::Bytes(file->second.body.begin(), file->second.body.end())});
        });
    builder.setup([setup = std::move(setup)](shell::App& app) -> shell::Result<void> {
        setup(app);
        return {};
    });
    auto app = builder.build(std::move(config));
    if (!app) {
        ADD_FAILURE() << "build failed: " << app.error().text;
        return -1;
    }
    // Shared with the watchdog task, which may still be polling after run has returned.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // Polls every 50 ms, so with the default 30 s limit it checks up to 600 times and may end the
    // run up to about 50 ms after the limit.
    shell::runtime::spawn([finished, limit] {
        for (auto waited = std::chrono::milliseconds(0); waited < limit && !*finished;
             waited += std::chrono::milliseconds(50))
            shell::runtime::sleep_for(std::chrono::milliseconds(50));
        if (!*finished)
            shell::App::get().exit(124);
    });
    // Blocks until the loop ends; only then is the watchdog told to stop.
    const int code = shell::run(**app, std::move(on_event));
    *finished = true;
    // The web and network processes end with the run: none may go on writing into the test's folders.
    EXPECT_EQ(child_processes(), "") << "processes left running after the run";
    return code;
}

void ShellTest::later(std::chrono::milliseconds delay, std::function<void()> fn) {
    // The wait happens off the main thread, and only fn is posted to it.
    shell::runtime::spawn([delay, fn = std::move(fn)] {
        shell::runtime::sleep_for(delay);
        shell::post_main(fn);
    });
}

void ShellTest::once(std::function<bool()> done, std::function<void()> fn, std::chrono::milliseconds limit) {
    struct Ask {
        std::function<bool()> done;
        std::function<void()> fn;
        std::chrono::steady_clock::time_point deadline;
        void operator()() const {
            if (done() || std::chrono::steady_clock::now() >= deadline)
                return fn();
            // The copy keeps the same deadline, so the limit counts from the first post and not
            // from each retry.
            later(std::chrono::milliseconds(10), *this);
        }
    };
    shell::post_main(Ask{std::move(done), std::move(fn), std::chrono::steady_clock::now() + limit});
}

shell::Window ShellTest::open(const std::string& label, const std::string& url) {
    shell::WindowAttributes attributes;
    attributes.label = label;
    attributes.url = url;
    attributes.inner_size = shell::Size{320, 240};
    auto window = shell::create_window(attributes);
    EXPECT_TRUE(window.has_value()) << (window ? "" : window.error().text);
    // On failure, which is already recorded, it still returns a window addressed by label.
    return window.value_or(shell::Window(label));
}

} // namespace shell_test
