// A kept web process: windows built while it is kept share it, it outlives their closing until its
// linger ends (and WebKit's network process with it, while no window is open), and it goes with the
// run. One that dies under the program takes only its pages along.
#include "harness.h"
#include "shell/web_process.h"

#include <csignal>
#include <fstream>
#include <set>
#include <thread>

namespace shell_test {
namespace {

using namespace std::chrono_literals;
using shell::App;

// The WebKit processes this process started that are still running, by the start of their name.
std::set<int> helper_processes(std::string_view prefix) {
    std::set<int> found;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream children(task.path() / "children");
        for (int id; children >> id;) {
            std::ifstream comm("/proc/" + std::to_string(id) + "/comm");
            std::string name;
            // The kernel cuts command names to 15 characters: "WebKitWebProces".
            if (std::getline(comm, name) && name.starts_with(prefix))
                found.insert(id);
        }
    }
    return found;
}

// The web processes, not the network process.
std::set<int> web_processes() {
    return helper_processes("WebKitWebProc");
}

std::string error_text(const shell::Result<void>& result) {
    return result ? std::string("no error") : result.error().text;
}

class KeptProcessTest : public ShellTest {
  protected:
    // Polls on the main thread until probe holds, then runs next; ends the run when it never does.
    static void when(std::function<bool()> probe, std::function<void()> next,
                     std::chrono::milliseconds left = 20s) {
        if (probe())
            return next();
        if (left <= 0ms) {
            ADD_FAILURE() << "timed out";
            return App::get().exit(1);
        }
        later(50ms, [=] { when(probe, next, left - 50ms); });
    }
};

// The last window closing asks the loop to end; these runs go on without windows.
void keep_running(App&, shell::RunEvent& event) {
    if (auto* requested = std::get_if<shell::ExitRequested>(&event); requested && !requested->code)
        requested->prevent();
}

TEST_F(KeptProcessTest, WindowsShareTheKeptProcessWhichOutlivesThemUntilTheLatestLingerEnds) {
    auto files = scripted_page("plain", R"js(report({ ready: S.label });)js");
    struct Seen {
        std::set<int> first, second, after_close;
        bool kept_after_close = false;
        std::chrono::steady_clock::time_point rearmed_at, ended_at;
        bool loaded_after_release = false;
    } seen;
    on_report = [&](const Json& r) {
        if (r["ready"] == "third") {
            seen.loaded_after_release = true;
            return App::get().exit(0);
        }
        if (r["ready"] == "first") {
            seen.first = web_processes();
            // The only window goes: without the kept process its web process would end with it.
            (void)shell::Window("first").destroy();
            later(300ms, [&] { open("second", "plain.html"); });
            return;
        }
        seen.second = web_processes();
        (void)shell::Window("second").destroy();
        later(500ms, [&] {
            seen.after_close = web_processes();
            seen.kept_after_close = shell::web_process_kept();
            // The latest call decides: the minute of the first one no longer counts.
            seen.rearmed_at = std::chrono::steady_clock::now();
            ASSERT_TRUE(shell::keep_web_process(1s));
            when([] { return !shell::web_process_kept() && web_processes().empty(); },
                 [&] {
                     seen.ended_at = std::chrono::steady_clock::now();
                     // With nothing left to serve, WebKit's network process goes too; a window
                     // opened afterwards starts them again and loads its page.
                     when([] { return helper_processes("WebKit").empty(); },
                          [&] { open("third", "plain.html"); });
                 });
        });
    };
    const int code = run(
        config(files),
        [&](App&) {
            ASSERT_TRUE(shell::keep_web_process(1min));
            open("first", "plain.html");
        },
        keep_running);

    ASSERT_EQ(code, 0);
    EXPECT_EQ(seen.first.size(), 1u);
    EXPECT_EQ(seen.second, seen.first) << "the second window started a process of its own";
    EXPECT_EQ(seen.after_close, seen.first);
    EXPECT_TRUE(seen.kept_after_close);
    EXPECT_GE(seen.ended_at - seen.rearmed_at, 1s);
    EXPECT_TRUE(seen.loaded_after_release);
}

TEST_F(KeptProcessTest, AKeptProcessIsReleasedAtOnceOnRequestAndAtTheEndOfTheRun) {
    auto files = scripted_page("plain", R"js(report({ ready: S.label });)js");
    struct Seen {
        std::string off_main;
        std::set<int> kept, kept_again;
        bool released = true;
    } seen;
    const int code = run(
        config(files),
        [&](App&) {
            std::thread([&] { seen.off_main = error_text(shell::keep_web_process(1min)); }).join();
            ASSERT_TRUE(shell::keep_web_process(1min));
            when([] { return web_processes().size() == 1; },
                 [&] {
                     seen.kept = web_processes();
                     // A second call re-arms the release and starts nothing.
                     ASSERT_TRUE(shell::keep_web_process(1min));
                     later(300ms, [&] {
                         seen.kept_again = web_processes();
                         shell::release_web_process();
                         seen.released = !shell::web_process_kept();
                         when([] { return web_processes().empty(); },
                              [&] {
                                  // Kept once more, and left for the end of the run to release (the harness
                                  // checks that no process outlives the run).
                                  ASSERT_TRUE(shell::keep_web_process(1min));
                                  when([] { return web_processes().size() == 1; },
                                       [] { App::get().exit(0); });
                              });
                     });
                 });
        },
        keep_running);

    ASSERT_EQ(code, 0);
    EXPECT_EQ(seen.off_main, "the web process is kept from the main thread");
    EXPECT_EQ(seen.kept.size(), 1u);
    EXPECT_EQ(seen.kept_again, seen.kept);
    EXPECT_TRUE(seen.released);
}

// A helper that cannot end in the grace it is given at the end of a run (here stopped; on a loaded
// machine merely slow) is ended with the run rather than left behind, writing into its folders.
TEST_F(KeptProcessTest, HelpersStillRunningAfterTheGraceAreEndedWithTheRun) {
    auto files = scripted_page("plain", R"js(report({ ready: S.label });)js");
    std::set<int> stopped;
    // Once a page has run, every helper it needed is up (one stopped while it starts would be a
    // helper that never started, which WebKit does not survive).
    on_report = [&](const Json& r) {
        if (r["ready"] != "page")
            return;
        stopped = helper_processes("WebKit");
        for (int id : stopped)
            ::kill(id, SIGSTOP);
        App::get().exit(0);
    };
    const int code = run(
        config(files), [&](App&) { open("page", "plain.html"); }, keep_running);

    ASSERT_EQ(code, 0);
    EXPECT_FALSE(stopped.empty());
    // The harness checks that no process outlives the run.
}

// Kills the web processes at once, the way the kernel's memory killer does.
std::set<int> kill_web_processes() {
    auto victims = web_processes();
    for (int id : victims)
        ::kill(id, SIGKILL);
    return victims;
}

TEST_F(KeptProcessTest, AWebProcessThatDiesTakesOnlyItsPagesWhichTheProgramMayLoadAgain) {
    auto files = scripted_page("plain", R"js(report({ ready: S.label });)js");
    using Ended = std::tuple<std::string, std::string, bool>; // label, reason, had loaded
    struct Seen {
        std::set<int> killed, after_reload;
        std::vector<Ended> ended;
        int first_ready = 0;
        bool kept_after_end = true;
    } seen;
    on_report = [&](const Json& r) {
        if (r["ready"] != "first")
            return;
        if (++seen.first_ready == 1) {
            // Once WebKit has told the load finished, not just once the page's script ran.
            when([] { return shell::Window("first").is_visible().value_or(false); },
                 [&] { seen.killed = kill_web_processes(); });
            return;
        }
        // Loaded again by the program in a process of its own; the kept view went with the old one.
        seen.kept_after_end = shell::web_process_kept();
        seen.after_reload = web_processes();
        ASSERT_TRUE(shell::keep_web_process(1min));
        // A window whose page is still on its way when its process dies.
        open("second", "plain.html");
        kill_web_processes();
        when([&] { return seen.ended.size() == 3; }, [] { App::get().exit(0); });
    };
    const int code = run(
        config(files),
        [&](App&) {
            ASSERT_TRUE(shell::keep_web_process(1min));
            auto first = shell::create_window({.label = "first",
                                               .url = "plain.html",
                                               .inner_size = shell::Size{320, 240},
                                               .visible = false});
            ASSERT_TRUE(first);
            ASSERT_TRUE(first->show_when_loaded(false, 1min));
        },
        [&](App& app, shell::RunEvent& event) {
            keep_running(app, event);
            if (auto* ended = std::get_if<shell::PageEnded>(&event)) {
                seen.ended.emplace_back(ended->label, ended->reason, ended->had_loaded);
                if (seen.ended.size() == 1) {
                    EXPECT_TRUE(shell::Window(ended->label).reload());
                }
            }
        });

    ASSERT_EQ(code, 0);
    EXPECT_EQ(seen.killed.size(), 1u);
    EXPECT_EQ(seen.first_ready, 2) << "the reloaded page never came back";
    EXPECT_FALSE(seen.kept_after_end);
    EXPECT_EQ(seen.after_reload.size(), 1u);
    EXPECT_NE(seen.after_reload, seen.killed);
    ASSERT_EQ(seen.ended.size(), 3u);
    EXPECT_EQ(seen.ended[0], Ended("first", "crashed", true));
    // The second death ends both pages: the reloaded first one, and the second one on its way.
    auto second = std::ranges::find(seen.ended, "second", [](const Ended& e) { return std::get<0>(e); });
    ASSERT_NE(second, seen.ended.end());
    EXPECT_EQ(*second, Ended("second", "crashed", false));
    EXPECT_EQ(std::ranges::count(seen.ended, "first", [](const Ended& e) { return std::get<0>(e); }), 2);
}

} // namespace
} // namespace shell_test
