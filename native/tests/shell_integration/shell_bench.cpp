// Window start-up figures of the shell, in milliseconds, for scripts/bench:
//   first_window_built_ms, first_window_loaded_ms, first_window_shown_ms (and later_window_…),
//   then first_window_ms and later_window_ms (the time until shown), and ipc_roundtrip_ms (the
//   mean of sequential empty page commands).
// A window is built hidden; "loaded" is when its page's first script calls in, "shown" when the
// page, after the window is shown, reports a drawn frame. Needs a display (scripts/with-session).
#include "../test_support.h"
#include "shell/app.h"
#include "shell/runtime.h"
#include "shell/window.h"
#include "test_page.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Two animation frames after the page becomes visible, the second callback runs only once a frame
// has been drawn, so "shown" marks a painted window and not just a visible one. The window is
// built hidden, so the page usually waits for the visibilitychange to "visible" and then removes
// its listener so the report is sent once. pingTest awaits each of its 200 invokes before sending
// the next, so the reported figure is the mean of sequential round trips.
constexpr const char* page_script = R"js(
window.__SHELL__.invoke("loaded", {});
function whenShown() {
  requestAnimationFrame(() => requestAnimationFrame(() => window.__SHELL__.invoke("shown", {})));
}
window.pingTest = async () => {
  const rounds = 200;
  const start = performance.now();
  for (let i = 0; i < rounds; ++i) await window.__SHELL__.invoke("ping", {});
  window.__SHELL__.invoke("pinged", { ms: (performance.now() - start) / rounds });
};
if (document.visibilityState === "visible") whenShown();
else document.addEventListener("visibilitychange", function once() {
  if (document.visibilityState !== "visible") return;
  document.removeEventListener("visibilitychange", once);
  whenShown();
});
)js";

// All three figures are milliseconds since start, and 0 means the stage was not reached; the
// invoke handler relies on shown == 0 to take only the first "shown" report.
struct Timing {
    Clock::time_point start;
    double built = 0, loaded = 0, shown = 0;
};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Keyed by window label. operator[] creates an entry on first use, so printing a window that never
// opened prints zeros rather than failing.
std::map<std::string, Timing> timings;
double ipc_roundtrip = 0;

// The clock starts before create_window, so built covers the whole creation call. The window stays
// hidden until its page reports "loaded". On failure the app exits with code 1 and built stays 0.
void open_window(const std::string& label) {
    auto& t = timings[label];
    t.start = Clock::now();
    shell::WindowAttributes attributes;
    attributes.label = label;
    attributes.inner_size = shell::Size{800, 600};
    attributes.visible = false;
    if (auto window = shell::create_window(attributes); !window) {
        std::fprintf(stderr, "shell_bench: %s\n", window.error().text.c_str());
        shell::App::get().exit(1);
        return;
    }
    t.built = ms_since(t.start);
}

void print(const char* name, const Timing& t) {
    std::printf("%s_window_built_ms=%.1f\n%s_window_loaded_ms=%.1f\n%s_window_shown_ms=%.1f\n", name, t.built,
                name, t.loaded, name, t.shown);
}

} // namespace

int main() {
    // Keep the web view's storage out of the user's folders.
    const test_support::TempFolder storage("shell-bench");
    setenv("XDG_DATA_HOME", storage.path().c_str(), 1);
    setenv("XDG_CACHE_HOME", storage.path().c_str(), 1);

    shell::Config config;
    config.product_name = "Shell Bench";
    config.version = "0";
    config.identifier = "dev.example.shell-bench";
    config.page = shell_test::make_page({
        {"/index.html", "text/html",
         "<!doctype html><html><head><script src=\"/bench.js\"></script></head><body>bench</body></html>"},
        {"/bench.js", "text/javascript", page_script},
    });
    config.csp = {{"default-src", {"'self'", "ipc:"}}, {"connect-src", {"ipc:"}}};

    shell::AppBuilder builder;
    // Every command is resolved first, so each awaited ping completes and the page's loop can go
    // on. The chain is: first loaded, then shown; later opened, loaded, then shown; then pingTest,
    // and pinged exits with 0.
    builder.invoke_handler([](shell::CommandRequest request, std::shared_ptr<shell::Responder> responder) {
        responder->resolve(nullptr);
        if (request.name == "ping")
            return;
        if (request.name == "pinged") {
            // Takes "ms" from the JSON body, or 0.0 if the field is absent.
            ipc_roundtrip = std::get<shell::Json>(request.body).value("ms", 0.0);
            return shell::App::get().exit(0);
        }
        auto& t = timings[request.label];
        if (request.name == "loaded") {
            t.loaded = ms_since(t.start);
            (void)shell::Window(request.label).show();
        } else if (request.name == "shown" && t.shown == 0) {
            t.shown = ms_since(t.start);
            // The first window's frame opens the later window. Any other label starts the IPC
            // test, so the ping runs only after both windows are measured.
            if (request.label == "first")
                open_window("later");
            else
                (void)shell::Window(request.label).run_script("pingTest()");
        }
    });
    builder.setup([](shell::App&) -> shell::Result<void> {
        open_window("first");
        return {};
    });
    auto app = builder.build(std::move(config));
    if (!app) {
        std::fprintf(stderr, "shell_bench: %s\n", app.error().text.c_str());
        return 1;
    }
    // Acts as a watchdog. If the chain stalls, for example because a page never reports, the app
    // exits with code 2 after 20 seconds instead of hanging.
    shell::runtime::spawn([] {
        shell::runtime::sleep_for(std::chrono::seconds(20));
        shell::App::get().exit(2);
    });
    const int code = shell::run(**app, {});
    // A non-zero code is 1 from a failed create_window, 2 from the watchdog, or whatever run
    // itself returns, so no figures are printed.
    if (code != 0) {
        std::fprintf(stderr, "shell_bench: the windows did not come up (code %d)\n", code);
        return code;
    }
    print("first", timings["first"]);
    print("later", timings["later"]);
    std::printf("first_window_ms=%.1f\nlater_window_ms=%.1f\nipc_roundtrip_ms=%.2f\n", timings["first"].shown,
                timings["later"].shown, ipc_roundtrip);
    return 0;
}
