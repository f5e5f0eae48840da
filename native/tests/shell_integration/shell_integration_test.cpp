// The shell driven for real: pages in web views under a virtual display, talking to the program
// through the IPC scheme, events and program schemes.
#include "harness.h"

#include "shell/main_thread.h"

#include <atomic>
#include <fstream>
#include <glib.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>

namespace shell_test {
namespace {

using namespace std::chrono_literals;
using shell::App;
using shell::Bytes;
using shell::CommandRequest;
using shell::Responder;

// A service that answers "plugin:probe|ping" and nothing else.
class ProbeService final : public shell::Service {
  public:
    std::string name() const override { return "probe"; }
    shell::Result<void> start(App&) override { return {}; }
    bool handle_command(App&, const CommandRequest& request, std::shared_ptr<Responder> responder) override {
        if (request.name != "plugin:probe|ping")
            return false;
        responder->resolve(Json{{"pong", request.label}});
        return true;
    }
};

// Each invoke below goes through settle, whose outcome is an {ok, value} pair (as the expectations
// show), so a rejection is recorded rather than ending the script. The page reports once, after
// its last call, and that report ends the run.
TEST_F(ShellTest, CommandRoundTripCarriesJsonRawBytesHeadersAndTheCallingLabel) {
    auto files = scripted_page("roundtrip", R"js(
(async () => {
  const json = await settle(S.invoke("echo", { text: "h\u00e9llo", n: 5, list: [1, null] }));
  const raw = await settle(S.invoke("bytes", new Uint8Array([0, 1, 2, 255]), { headers: { "x-args": "{\"a\":1}" } }));
  const list = await settle(S.invoke("bytes", [7, 8]));
  const failed = await settle(S.invoke("refuse", {}));
  const late = await settle(S.invoke("from_thread", {}));
  const dropped = await settle(S.invoke("drop", {}));
  const thrown = await settle(S.invoke("throw", {}));
  // The page can neither replace the shell's object nor change it.
  window.__SHELL__ = null;
  try { S.invoke = null; } catch (e) {}
  const kept = window.__SHELL__ === S && typeof S.invoke === "function";
  await report({ json, raw, list, failed, late, dropped, thrown, kept, label: S.label });
})();
)js");
    // Every request is recorded before it is dispatched, so the label and header checks further
    // down also cover the calls that throw or are dropped.
    builder.invoke_handler([this](CommandRequest request, std::shared_ptr<Responder> responder) {
        commands.push_back(request);
        if (request.name == "echo")
            return responder->resolve(std::get<Json>(request.body));
        if (request.name == "bytes") {
            // Both "bytes" calls land here: the Uint8Array and the plain array [7, 8] each arrive
            // as Bytes, as the expectations show. The x-args header is handed back verbatim, so
            // the page can see that headers travel alongside a raw body.
            const auto& body = std::get<Bytes>(request.body);
            return responder->resolve(Json{{"bytes", body}, {"x-args", request.headers["x-args"]}});
        }
        if (request.name == "refuse")
            return responder->reject("refused on purpose");
        if (request.name == "from_thread")
            return std::thread([responder] { responder->resolve("answered from a thread"); }).detach();
        if (request.name == "throw")
            throw std::runtime_error("handler broke");
        // "drop": the responder goes away unanswered.
    });
    // The script reports exactly once, so its single report ends the run with code 0.
    on_report = [](const Json&) { App::get().exit(0); };

    const int code = run(config(files), [](App&) { open("main", "roundtrip.html"); });

    ASSERT_EQ(code, 0);
    ASSERT_EQ(reports.size(), 1u);
    const Json& r = reports[0];
    EXPECT_EQ(r["label"], "main");
    EXPECT_EQ(r["json"],
              (Json{{"ok", true}, {"value", {{"text", "h\u00e9llo"}, {"n", 5}, {"list", {1, nullptr}}}}}));
    EXPECT_EQ(r["raw"],
              (Json{{"ok", true}, {"value", {{"bytes", {0, 1, 2, 255}}, {"x-args", "{\"a\":1}"}}}}));
    EXPECT_EQ(r["list"]["value"]["bytes"], (Json{7, 8}));
    EXPECT_EQ(r["failed"], (Json{{"ok", false}, {"value", "refused on purpose"}}));
    EXPECT_EQ(r["late"], (Json{{"ok", true}, {"value", "answered from a thread"}}));
    // Only the flag is checked for the dropped call, because no error text for an unanswered
    // responder is asserted.
    EXPECT_EQ(r["dropped"]["ok"], false);
    EXPECT_EQ(r["thrown"], (Json{{"ok", false}, {"value", "task panicked: handler broke"}}));
    EXPECT_EQ(r["kept"], true);

    // The calls arrive in the order the script awaits them: commands[0] is "echo" with a JSON body
    // and commands[1] is "bytes" with the Uint8Array body.
    ASSERT_FALSE(commands.empty());
    for (const auto& c : commands)
        EXPECT_EQ(c.label, "main") << c.name;
    EXPECT_EQ(commands[0].headers["content-type"], "application/json");
    EXPECT_EQ(commands[1].headers["content-type"], "application/octet-stream");
}

// No invoke_handler is set here, so a program command finds nobody to answer it and the page is
// rejected with "not found".
TEST_F(ShellTest, CommandsWithoutAProgramHandlerAreNotFound) {
    auto files = scripted_page("nohandler", R"js(
settle(S.invoke("get_settings", {})).then(report);
)js");
    on_report = [](const Json&) { App::get().exit(0); };
    ASSERT_EQ(run(config(files), [](App&) { open("main", "nohandler.html"); }), 0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (Json{{"ok", false}, {"value", "Command get_settings not found"}}));
}

// Shell commands: the capability decides first, then the core, then the services.
TEST_F(ShellTest, ShellCommandsAreCheckedAgainstTheCapability) {
    // A single call's command name and arguments, plus the {ok, value} answer the page should
    // settle to.
    struct Case {
        const char* command;
        Json args;
        Json expected; // {ok, value}
    };
    // The cases follow the order of checks. plugin:window|create and plugin:store|get_value are
    // refused by permission before anything asks whether they exist. plugin:app|bundle_type is
    // allowed but unsupported. plugin:probe|unknown reaches ProbeService, which returns false. The
    // second set_size fails argument validation, and set_focus on "nobody" fails the window
    // lookup.
    const std::vector<Case> cases = {
        {"plugin:app|name", Json::object(), {{"ok", true}, {"value", "Shell Test"}}},
        {"plugin:app|version", Json::object(), {{"ok", true}, {"value", "1.2.3"}}},
        {"plugin:app|identifier", Json::object(), {{"ok", true}, {"value", "dev.example.shell-test"}}},
        {"plugin:probe|ping", Json::object(), {{"ok", true}, {"value", {{"pong", "main"}}}}},
        {"plugin:window|set_size",
         {{"label", "main"}, {"value", {{"width", 333}, {"height", 222}}}},
         {{"ok", true}, {"value", nullptr}}},
        {"plugin:window|create",
         {{"label", "evil"}},
         {{"ok", false},
          {"value", "plugin:window|create not allowed. Permissions associated with this command: "
                    "core:window:allow-create"}}},
        {"plugin:store|get_value",
         Json::object(),
         {{"ok", false},
          {"value", "plugin:store|get_value not allowed. Permissions associated with this command: "
                    "store:allow-get-value"}}},
        {"plugin:app|bundle_type",
         Json::object(),
         {{"ok", false}, {"value", "plugin:app|bundle_type is not supported"}}},
        {"plugin:probe|unknown",
         Json::object(),
         {{"ok", false}, {"value", "plugin:probe|unknown is not supported"}}},
        {"plugin:window|set_size",
         {{"label", "main"}, {"value", "big"}},
         {{"ok", false},
          {"value", "invalid args for plugin:window|set_size: `value` is not a size {width, height}"}}},
        {"plugin:window|set_focus",
         {{"label", "nobody"}},
         {{"ok", false}, {"value", "window `nobody` not found"}}},
    };
    Json calls = Json::array();
    for (const auto& c : cases)
        calls.push_back({c.command, c.args});
    served["/calls.json"] = {"application/json", calls.dump()};
    auto files = scripted_page("capability", R"js(
(async () => {
  const calls = await (await fetch("test://localhost/calls.json")).json();
  const results = [];
  for (const [cmd, args] of calls) results.push(await settle(S.invoke(cmd, args)));
  await report(results);
})();
)js");
    // ProbeService is registered so that the "plugin:probe" cases have a service to reach.
    builder.service(std::make_unique<ProbeService>());
    bool reached_program = false;
    builder.invoke_handler([&](CommandRequest, std::shared_ptr<Responder> r) {
        reached_program = true;
        r->reject("the program must not see shell commands");
    });
    // Two reports arrive. The first is the results array, which schedules a second report of the
    // page's inner size; the second carries "inner" and ends the run.
    on_report = [&](const Json& r) {
        if (r.contains("inner"))
            return App::get().exit(0);
        // The resize is asked for; the window system applies it a moment later.
        later(300ms,
              [] { (void)shell::Window("main").run_script("report({ inner: [innerWidth, innerHeight] })"); });
    };

    ASSERT_EQ(run(config(files), [](App&) { open("main", "capability.html"); }), 0);
    // There must be two reports: the results array, then the inner size.
    ASSERT_EQ(reports.size(), 2u);
    ASSERT_EQ(reports[0].size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(reports[0][i], cases[i].expected) << cases[i].command;
    EXPECT_FALSE(reached_program);
    // 333 × 222 is the size asked for by the successful set_size case, so this confirms that the
    // allowed command really changed the window.
    EXPECT_EQ(reports[1]["inner"], (Json{333, 222}));
}

// In this page, the first inline script and the "unhashed" one have no matching hash, and
// foreign.js comes from another origin, so the policy blocks all three. Because window.ran is
// never set by the first inline script, own.js starts from an empty array. The hashed script then
// pushes "hashed", and last.js reports ["own", "hashed"].
TEST_F(ShellTest, ThePolicyBlocksForeignAndUnhashedScriptsAndAdmitsTheHashedOne) {
    const std::string hashed = "window.ran.push('hashed');";
    const std::string html = "<!doctype html><html><head>"
                             "<script src=\"/common.js\"></script>"
                             "<script>window.ran = ['first-inline'];</script>"
                             "<script src=\"/own.js\"></script>"
                             "<script>" +
                             hashed +
                             "</script>"
                             "<script>window.ran.push('unhashed');</script>"
                             "<script src=\"test://localhost/foreign.js\"></script>"
                             "<script src=\"/last.js\"></script>"
                             "</head><body></body></html>";
    // foreign.js is served on the test scheme, which is a different origin from the page's own
    // files.
    served["/foreign.js"] = {"text/javascript", "window.ran.push('foreign');"};
    const std::vector<PageFile> files = {
        {"/policy.html", "text/html", html},
        {"/own.js", "text/javascript", "window.ran = (window.ran || []).concat(['own']);"},
        {"/last.js", "text/javascript", "report(window.ran);"},
    };
    on_report = [](const Json&) { App::get().exit(0); };

    // Only the hashed script's source is passed to config through script_hash_source, so it is the
    // only inline script whose hash is admitted.
    ASSERT_EQ(run(config(files, script_hash_source(hashed)), [](App&) { open("main", "policy.html"); }), 0);
    ASSERT_EQ(reports.size(), 1u);
    // The page's own file and the hashed inline script ran; nothing else did.
    EXPECT_EQ(reports[0], (Json{"own", "hashed"}));
    // The foreign script's path must not appear among test_scheme_paths at all, not merely fail to
    // run.
    EXPECT_EQ(std::ranges::count(test_scheme_paths, "/foreign.js"), 0);
}

// The chain of steps is as follows. Window "a" listens for "ping", and its "listening" report
// opens "b". "b" emits from its page, and "a" hears it. The native side then emits, "a" hears that
// too and unlistens. After the unlisten both sources emit once more, and the run ends 500ms later.
// Exactly two heard events prove that the emits made after the unlisten never arrived.
TEST_F(ShellTest, EventsReachListenersInOtherWindowsUntilUnlistened) {
    auto listener = scripted_page("listener", R"js(
let eventId = null;
const handler = S.transformCallback((event) => report({ got: event }));
S.invoke("plugin:event|listen", { event: "ping", target: { kind: "Any" }, handler }).then((id) => {
  eventId = id;
  report({ listening: id });
});
window.stopListening = () =>
  S.invoke("plugin:event|unlisten", { event: "ping", eventId }).then(() => report({ unlistened: true }));
)js");
    auto emitter = scripted_page("emitter", R"js(
window.emitPing = (from) => S.invoke("plugin:event|emit", { event: "ping", payload: { from } });
emitPing("emitter").then(() => report({ emitted: true }));
)js");
    // Both pages go into one file list, so the single config serves listener.html and
    // emitter.html.
    listener.insert(listener.end(), emitter.begin(), emitter.end());

    std::vector<Json> heard;
    on_report = [&](const Json& r) {
        if (r.contains("listening"))
            open("b", "emitter.html");
        if (r.contains("got")) {
            heard.push_back(r["got"]);
            // An event from the page is answered by a native emit, which chains the second step of
            // the test.
            if (r["got"]["payload"]["from"] == "emitter")
                App::get().emit("ping", {{"from", "native"}});
            if (r["got"]["payload"]["from"] == "native")
                (void)shell::Window("a").run_script("stopListening()");
        }
        if (r.contains("unlistened")) {
            App::get().emit("ping", {{"from", "native after unlisten"}});
            (void)shell::Window("b").run_script("emitPing('emitter after unlisten')");
            // The 500ms wait gives the emits made after the unlisten time to arrive if they were
            // wrongly delivered.
            later(500ms, [] { App::get().exit(0); });
        }
    };

    ASSERT_EQ(run(config(listener), [](App&) { open("a", "listener.html"); }), 0);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0]["event"], "ping");
    EXPECT_EQ(heard[0]["payload"], (Json{{"from", "emitter"}}));
    EXPECT_EQ(heard[1]["payload"], (Json{{"from", "native"}}));
    // reports[0] is the "listening" report, because "b" is opened only after it. The delivered
    // event therefore carries the same id that listen returned.
    EXPECT_EQ(heard[0]["id"], reports[0]["listening"]);
}

// The handler itself is required to run on the main thread; handled_on_main starts true and is
// cleared if it ever does not. The answer is sent from a spawned task 50ms later, and
// answered_off_main records whether that task ran off the main thread.
TEST_F(ShellTest, ProgramSchemesAreAnsweredFromWorkerThreads) {
    std::atomic<bool> handled_on_main{true};
    std::atomic<bool> answered_off_main{false};
    builder.scheme(
        "work", [&](shell::SchemeRequest request, std::shared_ptr<shell::SchemeResponder> responder) {
            if (!shell::is_main_thread())
                handled_on_main = false;
            if (request.path == "/drop")
                return; // the responder goes away unanswered
            // The request is moved into the task and the responder's shared_ptr is copied into it,
            // so both outlive this call. The atomics are captured by reference and live until run
            // returns.
            shell::runtime::spawn([&, request = std::move(request), responder] {
                shell::runtime::sleep_for(50ms);
                answered_off_main = !shell::is_main_thread();
                // The expected text "GET /frame/overlay-0 from main" shows that request.path
                // carries no query string: the ?v=2 is dropped.
                const std::string text = request.method + " " + request.path + " from " + request.label;
                if (request.path == "/missing")
                    return responder->respond({404, {}, Bytes{'n', 'o'}});
                responder->respond({201, {{"Content-Type", "text/plain"}}, Bytes(text.begin(), text.end())});
            });
        });
    auto files = scripted_page("scheme", R"js(
async function get(path) {
  try {
    const r = await fetch("work://localhost" + path);
    return { status: r.status, text: await r.text(), type: r.headers.get("content-type") };
  } catch (e) {
    return { error: String(e) };
  }
}
(async () => report([await get("/frame/overlay-0?v=2"), await get("/missing"), await get("/drop")]))();
)js");
    on_report = [](const Json&) { App::get().exit(0); };

    ASSERT_EQ(run(config(files), [](App&) { open("main", "scheme.html"); }), 0);
    ASSERT_EQ(reports.size(), 1u);
    const Json& r = reports[0];
    EXPECT_EQ(r[0],
              (Json{{"status", 201}, {"text", "GET /frame/overlay-0 from main"}, {"type", "text/plain"}}));
    EXPECT_EQ(r[1]["status"], 404);
    EXPECT_EQ(r[1]["text"], "no");
    EXPECT_EQ(r[2]["status"], 500);
    EXPECT_TRUE(handled_on_main);
    EXPECT_TRUE(answered_off_main);
}

TEST_F(ShellTest, APageFromAnotherOriginGetsNoIpc) {
    served["/foreign.html"] = {"text/html", R"html(<!doctype html><html><body><script>
fetch("ipc://localhost/echo", { method: "POST", body: "{}", headers: { "Content-Type": "application/json" } })
  .then(async (r) => ({ status: r.status, text: await r.text() }), (e) => ({ error: String(e) }))
  .then((answer) => fetch("test://localhost/report", { method: "POST",
    body: JSON.stringify({ answer, shell: typeof window.__SHELL__ }) }));
</script></body></html>)html"};
    auto files = scripted_page("leave", R"js(location.href = "test://localhost/foreign.html";)js");
    builder.invoke_handler([this](CommandRequest request, std::shared_ptr<Responder> responder) {
        commands.push_back(request);
        responder->resolve("should not happen");
    });
    on_report = [](const Json&) { App::get().exit(0); };

    ASSERT_EQ(run(config(files), [](App&) { open("main", "leave.html"); }), 0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["shell"], "undefined");
    EXPECT_EQ(reports[0]["answer"]["status"], 403);
    EXPECT_TRUE(commands.empty());
}

// A success is turned into "no error", so an equality check against an expected message fails
// visibly rather than reading an empty error.
template <class T> std::string error_text(const shell::Result<T>& result) {
    return result ? std::string("no error") : result.error().text;
}

// A RunEvent is formatted as text; for example, ExitRequested with code 7 gives "exit-requested
// 7", and one without a code gives "exit-requested none". Any event that is not an ExitRequested
// is read as Exiting, and std::get throws if the variant holds something else.
std::string describe(const shell::RunEvent& event) {
    if (auto* e = std::get_if<shell::ExitRequested>(&event))
        return "exit-requested " + (e->code ? std::to_string(*e->code) : std::string("none"));
    return "exiting " + std::to_string(std::get<shell::Exiting>(event).code);
}

// Records its start and stop in a shared journal.
class JournalService final : public shell::Service {
  public:
    // The journal vector is held by reference, so it must outlive the service.
    JournalService(std::string name, std::vector<std::string>& journal)
        : name_(std::move(name)), journal_(journal) {}
    std::string name() const override { return name_; }
    shell::Result<void> start(App&) override {
        journal_.push_back("start " + name_);
        return {};
    }
    // The expected journals show stop entries in the reverse order of the start entries.
    void stop(App&) override { journal_.push_back("stop " + name_); }

  private:
    std::string name_;
    std::vector<std::string>& journal_;
};

struct ExitCase {
    const char* name;
    // This field controls whether the handler prevents the code-less exit request that follows
    // when the last window closes.
    bool prevent_without_code;
    // This is the code that run is expected to return.
    int expected_code;
    std::vector<std::string> expected_events;
};

// gtest uses this overload to print a parameter, so a failing case is shown by its name.
void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << c.name;
}

class ExitTest : public ShellTest, public ::testing::WithParamInterface<ExitCase> {};

// The page closes its own window, and the last window closing raises an ExitRequested without a
// code. In "Prevented", the loop keeps running, exit(7) comes 300ms later, and its coded request
// goes through, giving "exiting 7". In "NotPrevented", the run goes straight to "exiting 0". In
// both cases the services stop in reverse order and no windows remain.
TEST_P(ExitTest, LastWindowClosingAndExitRequests) {
    const ExitCase& c = GetParam();
    auto files = scripted_page("closer", R"js(S.invoke("plugin:window|close", { label: S.label });)js");
    std::vector<std::string> journal;
    builder.service(std::make_unique<JournalService>("first", journal))
        .service(std::make_unique<JournalService>("second", journal));
    std::vector<std::string> events;
    auto on_event = [&](App&, shell::RunEvent& event) {
        events.push_back(describe(event));
        auto* requested = std::get_if<shell::ExitRequested>(&event);
        // Coded requests, such as the one from exit(7), pass through untouched; otherwise each
        // would schedule yet another exit.
        if (!requested || requested->code)
            return;
        if (c.prevent_without_code)
            requested->prevent();
        // The loop must still be running well after the prevented request.
        later(300ms, [] { App::get().exit(7); });
    };

    const int code = run(
        config(files), [](App&) { open("main", "closer.html"); }, on_event);

    EXPECT_EQ(code, c.expected_code);
    EXPECT_EQ(events, c.expected_events);
    // No windows are left once run has returned.
    EXPECT_TRUE(shell::window_labels().empty());
    EXPECT_EQ(journal,
              (std::vector<std::string>{"start first", "start second", "stop second", "stop first"}));
}

// Each instance is named after its ExitCase, giving
// Shell/ExitTest.LastWindowClosingAndExitRequests/Prevented and .../NotPrevented.
INSTANTIATE_TEST_SUITE_P(
    Shell, ExitTest,
    ::testing::Values(
        ExitCase{"Prevented", true, 7, {"exit-requested none", "exit-requested 7", "exiting 7"}},
        ExitCase{"NotPrevented", false, 0, {"exit-requested none", "exiting 0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// prevent marks an ordinary coded request as prevented but leaves a request with restart_exit_code
// unprevented. In the run, only the first request is prevented, so exit(3) is swallowed, exit(4)
// ends the run with code 4, and no "exiting 3" is ever produced.
TEST_F(ShellTest, ACodedExitMayBePreventedExceptARestart) {
    shell::ExitRequested with_code{3};
    with_code.prevent();
    EXPECT_TRUE(with_code.prevented);
    shell::ExitRequested restart{shell::restart_exit_code};
    restart.prevent();
    EXPECT_FALSE(restart.prevented);

    std::vector<std::string> events;
    int requests = 0;
    auto on_event = [&](App&, shell::RunEvent& event) {
        events.push_back(describe(event));
        // The counter makes only the first ExitRequested be prevented.
        if (auto* r = std::get_if<shell::ExitRequested>(&event); r && ++requests == 1)
            r->prevent();
    };
    const int code = run(
        config({}),
        [](App& app) {
            app.exit(3); // prevented
            app.exit(4); // goes through
        },
        on_event);
    EXPECT_EQ(code, 4);
    EXPECT_EQ(events, (std::vector<std::string>{"exit-requested 3", "exit-requested 4", "exiting 4"}));
}

TEST_F(ShellTest, ARestartStopsTheServicesAndStartsTheSameProgramWithTheSameArguments) {
    // The journal path is handed to the probe as its first argument, and the probe writes its
    // notes to that file.
    const std::string journal = (std::filesystem::path(getenv("HOME")) / "journal").string();
    // "two words" is a single argv entry; the expected output shows it kept as one line, which
    // checks that arguments are passed through unsplit. The array ends with nullptr, as
    // g_spawn_sync requires.
    const char* argv[] = {SHELL_PROBE, journal.c_str(), "two words", "--capture=area", nullptr};
    gchar* out = nullptr;
    gint status = 0;
    GError* error = nullptr;
    // The probe's stdout is captured into out, and its stderr is sent to /dev/null. status
    // receives a wait status, which is why WIFEXITED and WEXITSTATUS are used below. Memory for
    // out must be released with g_free.
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr,
                             nullptr, &out, nullptr, &status, &error))
        << (error ? error->message : "");
    const std::string printed = out ? out : "";
    g_free(out);

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
    // The expected output lists the program path and then each argument, one per line and in
    // order.
    EXPECT_EQ(printed, std::string(SHELL_PROBE) + "\n" + journal + "\ntwo words\n--capture=area\n");
    std::stringstream noted;
    noted << std::ifstream(journal).rdbuf();
    // The journal must hold, in this order: the exit request with its code and "not prevented",
    // then exiting with the same code, then the service stopping.
    EXPECT_EQ(noted.str(), "exit requested 2147483647 not prevented\nexiting 2147483647\nservice stopped\n");
}

// The build succeeds here; the setup hook fails only once run starts. run must then return
// non-zero, print the hook's message to stderr, and still stop the service it started.
TEST_F(ShellTest, AFailingSetupHookEndsTheRunWithAnError) {
    std::vector<std::string> journal;
    builder.service(std::make_unique<JournalService>("only", journal));
    builder.setup([](App&) -> shell::Result<void> { return shell::fail("no tray"); });
    // This test builds and runs the app directly rather than through run(config, ...), so that
    // run's stderr and return code can be captured.
    auto app = builder.build(config({}));
    ASSERT_TRUE(app) << app.error().text;
    testing::internal::CaptureStderr();
    const int code = shell::run(**app, {});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(code, 0);
    EXPECT_NE(err.find("no tray"), std::string::npos) << err;
    EXPECT_EQ(journal, (std::vector<std::string>{"start only", "stop only"}));
}

class FailingService final : public shell::Service {
  public:
    std::string name() const override { return "failing"; }
    // start always fails, with a fixed message.
    shell::Result<void> start(App&) override { return shell::fail("cannot open the log file"); }
};

// The build stops at FailingService and returns its error text unchanged. "early" had started, so
// it is stopped; "late" is never started.
TEST_F(ShellTest, AServiceThatFailsToStartFailsTheBuildAndStopsTheEarlierOnes) {
    std::vector<std::string> journal;
    builder.service(std::make_unique<JournalService>("early", journal))
        .service(std::make_unique<FailingService>())
        .service(std::make_unique<JournalService>("late", journal));
    auto app = builder.build(config({}));
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().text, "cannot open the log file");
    EXPECT_EQ(journal, (std::vector<std::string>{"start early", "stop early"}));
}

TEST_F(ShellTest, WithoutADisplayTheBuildFailsCleanly) {
    // Overwriting DISPLAY with an empty string is expected to make the build fail with an error
    // that mentions "display".
    setenv("DISPLAY", "", 1);
    auto app = builder.build(config({}));
    ASSERT_FALSE(app);
    EXPECT_NE(app.error().text.find("display"), std::string::npos) << app.error().text;
}

TEST_F(ShellTest, SchemeNamesTakenByTheShellAreRefused) {
    // "ipc" is one of the shell's own schemes, so registering it must fail the build with the
    // exact message below.
    builder.scheme("ipc", [](shell::SchemeRequest, std::shared_ptr<shell::SchemeResponder>) {});
    auto app = builder.build(config({}));
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().text, "URI scheme `ipc` is taken");
}

// "quiet" is created hidden with focus=false. Each round focuses "main", then 200ms later shows
// "quiet" and calls set_focus on it. After a further 300ms both pages report document.hasFocus().
// The run ends at the first round in which "main" holds the focus, or after five rounds; "quiet"
// must never have been focused in any round.
TEST_F(ShellTest, AWindowWithoutFocusNeverTakesTheKeyboardFocus) {
    auto files = scripted_page("focus", R"js(
window.focusState = () => report({ label: S.label, focused: document.hasFocus() });
report({ ready: S.label });
)js");
    // Windows of tests running beside this one may take the focus for a moment: each round gives
    // the focus to "main", then offers it to "quiet", and asks both where it is.
    int ready = 0, rounds = 0;
    bool quiet_ever_focused = false, main_focused = false;
    std::map<std::string, bool> round;
    std::function<void()> next_round = [&] {
        ++rounds;
        round.clear();
        (void)shell::Window("main").set_focus();
        later(200ms, [] {
            (void)shell::Window("quiet").show();
            (void)shell::Window("quiet").set_focus();
            later(300ms, [] {
                (void)shell::Window("main").run_script("focusState()");
                (void)shell::Window("quiet").run_script("focusState()");
            });
        });
    };
    on_report = [&](const Json& r) {
        if (r.contains("ready")) {
            // Two "ready" reports mean both pages have loaded, so the first round can start.
            if (++ready == 2)
                next_round();
            return;
        }
        // Round results are keyed by label, so a round is complete once both windows have
        // answered.
        round[r["label"]] = r["focused"];
        if (round.size() < 2)
            return;
        quiet_ever_focused = quiet_ever_focused || round["quiet"];
        main_focused = round["main"];
        if (main_focused || rounds == 5)
            App::get().exit(0);
        else
            next_round();
    };
    ASSERT_EQ(run(config(files),
                  [](App&) {
                      open("main", "focus.html");
                      ASSERT_TRUE(shell::create_window({.label = "quiet",
                                                        .url = "focus.html",
                                                        .inner_size = shell::Size{200, 100},
                                                        .visible = false,
                                                        .focus = false}));
                  }),
              0);
    EXPECT_TRUE(main_focused);
    EXPECT_FALSE(quiet_ever_focused);
}

// The first load listens for "tick", marks sessionStorage, and reloads. The second load registers
// a callback of its own, which gets the same fresh id, and reports "reloaded". A listener that
// outlived the reload would turn the later native "tick" into a second_page_called report. The
// test therefore requires that {reloaded: true} is the only report.
TEST_F(ShellTest, APageThatReloadsLosesItsListeners) {
    // Callback ids start afresh in every document, so a listener that survived the reload would
    // call the new page's first callback.
    auto files = scripted_page("reload", R"js(
if (!sessionStorage.getItem("reloaded")) {
  const handler = S.transformCallback(() => report({ first_page_called: true }));
  S.invoke("plugin:event|listen", { event: "tick", target: { kind: "Any" }, handler }).then(() => {
    sessionStorage.setItem("reloaded", "1");
    location.reload();
  });
} else {
  S.transformCallback((event) => report({ second_page_called: event }));
  report({ reloaded: true });
}
)js");
    // Reports other than "reloaded" are ignored. The 400ms pause gives a surviving listener time
    // to fire before the run ends.
    on_report = [](const Json& r) {
        if (!r.contains("reloaded"))
            return;
        App::get().emit("tick", 1);
        later(400ms, [] { App::get().exit(0); });
    };
    ASSERT_EQ(run(config(files), [](App&) { open("main", "reload.html"); }), 0);
    EXPECT_EQ(reports, (std::vector<Json>{{{"reloaded", true}}}));
}

// Drives the real pointer of the virtual display; runs off the main thread so the loop keeps going.
void xdotool(std::vector<std::string> args) {
    // The program name becomes argv[0], and G_SPAWN_SEARCH_PATH looks it up on PATH. argv points
    // into the strings of args, which live until the spawn returns. The exit status is not
    // checked.
    args.insert(args.begin(), "xdotool");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    gint status = 0;
    g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                 &status, nullptr);
}

// The window sits at 100,100 and is 200 × 150, with no frame. The first start_dragging call
// happens before any press and must fail. The press at screen 150,150 lands inside the window, and
// the page's mousedown handler starts the drag. The pointer then ends at 250,210, a shift of
// +100,+60, so the window should end at 200,160.
TEST_F(ShellTest, StartDraggingMovesTheWindowWithThePointerThatPressedInIt) {
    auto files = scripted_page("drag", R"js(
document.addEventListener("mousedown", () =>
  settle(S.invoke("plugin:window|start_dragging", { label: S.label })).then((r) => report({ dragging: r })));
settle(S.invoke("plugin:window|start_dragging", { label: S.label })).then((early) => report({ ready: S.label, early }));
)js");
    shell::PhysicalRect moved;
    on_report = [&](const Json& r) {
        if (r.contains("ready")) {
            // xdotool blocks until it finishes, so it is run in a spawned task.
            shell::runtime::spawn([] { xdotool({"mousemove", "150", "150", "mousedown", "1"}); });
        }
        if (r.contains("dragging")) {
            // The task captures moved by reference; moved lives until the test body returns, which
            // is after run has ended the loop.
            shell::runtime::spawn([&] {
                xdotool({"mousemove", "200", "180"});
                xdotool({"mousemove", "250", "210"});
                xdotool({"mouseup", "1"});
                // The window manager moves the window in its own time: the check waits for it.
                const auto where = [] {
                    return shell::Window("main").outer_rect_physical().value_or(shell::PhysicalRect{});
                };
                once([&] { return (moved = where()).x == 200 && moved.y == 160; },
                     [] { App::get().exit(0); });
            });
        }
    };
    ASSERT_EQ(run(config(files),
                  [](App&) {
                      // Always on top: above the windows of tests running beside this one.
                      ASSERT_TRUE(shell::create_window({.label = "main",
                                                        .url = "drag.html",
                                                        .inner_size = shell::Size{200, 150},
                                                        .position = shell::Point{100, 100},
                                                        .decorations = false,
                                                        .always_on_top = true}));
                  }),
              0);
    // Before any press there is nothing to drag from.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0]["early"],
              (Json{{"ok", false}, {"value", "window `main` has no pointer press to drag from"}}));
    // The "dragging" report can arrive at any position in reports, so it is searched for rather
    // than indexed.
    const auto dragging = std::ranges::find_if(reports, [](const Json& r) { return r.contains("dragging"); });
    ASSERT_NE(dragging, reports.end());
    EXPECT_EQ((*dragging)["dragging"], (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ((std::tuple{moved.x, moved.y}), (std::tuple{200, 160}));
}

// The centred case works out as x = (1920 − 400) / 2 = 760 and y = (1080 − 300) / 2 = 390. The
// other two cases are expected exactly where their position says, with the inner size equal to the
// outer size.
TEST_F(ShellTest, WindowsArePlacedAndSizedAsTheirSpecSays) {
    // The virtual display is 1920 × 1080 at scale 1; undecorated windows have no frame.
    struct Case {
        shell::WindowAttributes attributes;
        shell::PhysicalRect expected;
    };
    const std::vector<Case> cases = {
        {{.label = "placed",
          .inner_size = shell::Size{300, 200},
          .position = shell::Point{40, 30},
          .decorations = false},
         {40, 30, 300, 200}},
        {{.label = "centred", .inner_size = shell::Size{400, 300}, .center = true, .decorations = false},
         {760, 390, 400, 300}},
        {{.label = "fixed",
          .inner_size = shell::Size{250, 120},
          .position = shell::Point{900, 700},
          .decorations = false,
          .resizable = false,
          .skip_taskbar = true},
         {900, 700, 250, 120}},
    };
    auto files = scripted_page("placed", R"js(report({ ready: S.label });)js");
    std::map<std::string, shell::PhysicalRect> rects;
    int ready = 0;
    // Every window reports "ready" once. After the third report, a 300ms pause lets the window
    // system apply the placement before the rects are read.
    on_report = [&](const Json&) {
        if (++ready < static_cast<int>(cases.size()))
            return;
        later(300ms, [&] {
            for (const auto& c : cases)
                rects[c.attributes.label] =
                    shell::Window(c.attributes.label).outer_rect_physical().value_or(shell::PhysicalRect{});
            App::get().exit(0);
        });
    };
    ASSERT_EQ(run(config(files),
                  [&](App&) {
                      for (auto c : cases) {
                          c.attributes.url = "placed.html";
                          ASSERT_TRUE(shell::create_window(c.attributes)) << c.attributes.label;
                      }
                  }),
              0);
    for (const auto& c : cases) {
        const auto& r = rects[c.attributes.label];
        EXPECT_EQ((std::tuple{r.x, r.y, r.width, r.height}),
                  (std::tuple{c.expected.x, c.expected.y, c.expected.width, c.expected.height}))
            << c.attributes.label;
    }
}

// The steps are as follows. "hidden" is created invisible, and a second create with the same label
// must fail. Once its page reports, it is shown. After 300ms its initial rect is read and it is
// moved and resized. After a further 300ms the new rect is read and the page reports its inner
// size. Finally the labels are read, and the window is destroyed, after which show must fail with
// "not found".
TEST_F(ShellTest, WindowOperationsShowMoveResizeAndDestroy) {
    auto files = scripted_page("plain", R"js(report({ ready: S.label });)js");
    struct Seen {
        bool visible_before = true, visible_after = false;
        shell::PhysicalRect placed, moved;
        std::string duplicate, gone;
        std::vector<std::string> labels;
    } seen;
    on_report = [&](const Json& r) {
        if (r.contains("inner")) {
            seen.labels = shell::window_labels();
            shell::Window w("hidden");
            (void)w.destroy();
            seen.gone = error_text(w.show());
            return App::get().exit(0);
        }
        // Only the hidden window's "ready" report drives the steps; the report from "other" is
        // ignored.
        if (r["ready"] != "hidden")
            return;
        shell::Window w("hidden");
        // The fallbacks are chosen so that a failed query fails the check: a failed visibility
        // query counts as visible before the show and as not visible after it.
        seen.visible_before = w.is_visible().value_or(true);
        (void)w.show();
        seen.visible_after = w.is_visible().value_or(false);
        later(300ms, [&] {
            shell::Window w("hidden");
            seen.placed = w.outer_rect_physical().value_or(shell::PhysicalRect{});
            (void)w.set_position_physical(100, 80);
            (void)w.set_size_physical(200, 150);
            later(300ms, [&] {
                shell::Window w("hidden");
                seen.moved = w.outer_rect_physical().value_or(shell::PhysicalRect{});
                (void)w.run_script("report({ inner: [innerWidth, innerHeight] })");
            });
        });
    };
    const int code = run(config(files), [&](App&) {
        const shell::WindowAttributes attributes{.label = "hidden",
                                                 .url = "/plain.html",
                                                 .inner_size = shell::Size{300, 200},
                                                 .position = shell::Point{40, 30},
                                                 .decorations = false,
                                                 .resizable = false,
                                                 .visible = false};
        ASSERT_TRUE(shell::create_window(attributes));
        open("other", "plain.html");
        // This second create repeats the label "hidden" and is expected to fail with the "already
        // exists" error.
        seen.duplicate = error_text(shell::create_window(attributes));
    });

    ASSERT_EQ(code, 0);
    EXPECT_EQ(seen.duplicate, "a window labelled `hidden` already exists");
    EXPECT_FALSE(seen.visible_before);
    EXPECT_TRUE(seen.visible_after);
    EXPECT_EQ((std::tuple{seen.placed.x, seen.placed.y, seen.placed.width, seen.placed.height}),
              (std::tuple{40, 30, 300, 200}));
    EXPECT_EQ((std::tuple{seen.moved.x, seen.moved.y, seen.moved.width, seen.moved.height}),
              (std::tuple{100, 80, 200, 150}));
    // The labels are read before "hidden" is destroyed, so both windows are still present.
    EXPECT_EQ(seen.labels, (std::vector<std::string>{"hidden", "other"}));
    EXPECT_EQ(seen.gone, "window `hidden` not found");
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back()["inner"], (Json{200, 150}));
}

// Right after close, only "never-shown" is gone. The sized hidden window and the shown one remain
// until a moment later, and after 300ms only the witness is left.
TEST_F(ShellTest, CloseEndsAWindowThatWasNeverShownAtOnceAndAShownOneSoonAfter) {
    // A hidden window without a size is never realised; one with a size is laid out, hence
    // realised, while hidden. The witness stays, so that the last window closing ends nothing.
    const std::vector<shell::WindowAttributes> closed = {
        {.label = "never-shown", .url = "plain.html", .visible = false},
        {.label = "hidden-sized", .url = "plain.html", .inner_size = shell::Size{300, 200}, .visible = false},
        {.label = "shown", .url = "plain.html"},
    };
    auto files = scripted_page("plain", R"js(report({ ready: S.label });)js");
    std::vector<std::string> right_after, soon_after;
    // Closed once every page has loaded, as a capture's hidden overlays are.
    on_report = [&](const Json&) {
        // The witness's "ready" report is counted too, so the windows are closed once all four
        // pages have loaded.
        if (reports.size() != closed.size() + 1)
            return;
        for (const auto& attributes : closed)
            EXPECT_TRUE(shell::Window(attributes.label).close()) << attributes.label;
        right_after = shell::window_labels();
        later(300ms, [&] {
            soon_after = shell::window_labels();
            App::get().exit(0);
        });
    };
    const int code = run(config(files), [&](App&) {
        open("witness", "plain.html");
        for (const auto& attributes : closed)
            ASSERT_TRUE(shell::create_window(attributes)) << attributes.label;
    });

    ASSERT_EQ(code, 0);
    EXPECT_EQ(right_after, (std::vector<std::string>{"witness", "hidden-sized", "shown"}));
    EXPECT_EQ(soon_after, (std::vector<std::string>{"witness"}));
}

} // namespace
} // namespace shell_test
