// The shell's parts that need no display: policy text, event routing, embedded files, the runtime
// and the log facade.
#include "shell/config.h"
#include "shell/events.h"
#include "shell/log.h"
#include "shell/log_internal.h"
#include "shell/page_files.h"
#include "shell/runtime.h"
#include "test_page.h"

#include <atomic>
#include <condition_variable>
#include <glib.h>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>

namespace shell_test {
namespace {

using namespace std::chrono_literals;

// Directives are joined by "; " and their sources by spaces, in the given order. The hash is
// appended after script-src's own sources wherever that directive stands. With an empty hash, no
// script-src or no directives, the hash is left out, and no directives give an empty string.
TEST(ContentSecurityPolicy, JoinsDirectivesInOrderAndAddsTheScriptHashToScriptSrc) {
    struct Case {
        const char* name;
        std::vector<shell::CspDirective> csp;
        std::string hash;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"two directives with a hash",
         {{"default-src", {"'self'", "ipc:"}}, {"script-src", {"'self'"}}},
         "'sha256-abc='",
         "default-src 'self' ipc:; script-src 'self' 'sha256-abc='"},
        {"hash goes to script-src wherever it stands",
         {{"script-src", {"'self'"}}, {"style-src", {"'self'", "'unsafe-inline'"}}},
         "'sha256-x'",
         "script-src 'self' 'sha256-x'; style-src 'self' 'unsafe-inline'"},
        {"no hash",
         {{"script-src", {"'self'"}}, {"img-src", {"data:"}}},
         "",
         "script-src 'self'; img-src data:"},
        {"no script-src leaves the hash out",
         {{"default-src", {"'self'"}}},
         "'sha256-x'",
         "default-src 'self'"},
        {"no directives", {}, "'sha256-x'", ""},
    };
    // Each case changes only csp and the page's script_hash on a default Config, so nothing else
    // can affect the text.
    for (const auto& c : cases) {
        shell::Config config;
        config.csp = c.csp;
        config.page.script_hash = c.hash;
        EXPECT_EQ(shell::content_security_policy(config), c.expected) << c.name;
    }
}

struct Delivery {
    std::string label;
    std::string script;
};

class EventHubTest : public ::testing::Test {
  protected:
    std::vector<Delivery> delivered;
    // The hub's sender records every script with its window label and returns true, so every
    // delivery counts as successful.
    shell::detail::EventHub hub{[this](const std::string& label, const std::string& script) {
        delivered.push_back({label, script});
        return true;
    }};
};

// listen returns an id, and distinct listeners get distinct ids. emit sends one script per
// listener of that event in listen order, here "a" then "b". The script calls runCallback with the
// listener's handler (11) and a JSON object of event, id and the payload text inserted verbatim.
// The "other" listener gets nothing.
TEST_F(EventHubTest, EmitReachesEveryListenerOfTheEventWithItsHandlerAndId) {
    const long long a = hub.listen("a", "ping", 11).value();
    const long long b = hub.listen("b", "ping", 22).value();
    ASSERT_TRUE(hub.listen("b", "other", 33));
    ASSERT_NE(a, b);

    ASSERT_TRUE(hub.emit("ping", R"({"n":1})"));

    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].label, "a");
    EXPECT_EQ(delivered[0].script,
              "window.__SHELL__ && window.__SHELL__.runCallback(11, {\"event\":\"ping\",\"id\":" +
                  std::to_string(a) + ",\"payload\":{\"n\":1}});");
    EXPECT_EQ(delivered[1].label, "b");
    EXPECT_NE(delivered[1].script.find("runCallback(22, "), std::string::npos);
}

TEST_F(EventHubTest, TargetsUnlistenAndClosedWindowsNarrowTheDelivery) {
    const long long a = hub.listen("a", "ping", 1).value();
    ASSERT_TRUE(hub.listen("b", "ping", 2));
    ASSERT_TRUE(hub.listen("c", "ping", 3));

    // Traced: the targeted emit reaches only "b". unlisten then removes "a", the call with the
    // wrong event leaves everything as it was, and drop_window removes "c". So the untargeted emit
    // reaches "b" alone, and one listener remains.
    ASSERT_TRUE(hub.emit("ping", "null", std::string("b")));
    hub.unlisten("ping", a);
    hub.unlisten("other", 3); // wrong event: nothing happens
    hub.drop_window("c");
    ASSERT_TRUE(hub.emit("ping", "null"));

    std::vector<std::string> labels;
    for (const auto& d : delivered)
        labels.push_back(d.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"b", "b"}));
    EXPECT_EQ(hub.listener_count(), 1u);
}

TEST_F(EventHubTest, EventNamesAreChecked) {
    // The accepted names show that letters, digits, '-', ':', '/' and '_' pass. Empty names,
    // spaces and non-ASCII characters fail, and both listen and emit apply the same check.
    const std::vector<std::pair<std::string, bool>> names = {
        {"overlay-activated", true}, {"app:ready/1_x", true}, {"", false}, {"has space", false}, {"é", false},
    };
    for (const auto& [name, valid] : names) {
        EXPECT_EQ(hub.listen("a", name, 1).has_value(), valid) << name;
        EXPECT_EQ(hub.emit(name, "null").has_value(), valid) << name;
    }
}

// "/" is served as /index.html, and lookup is case-sensitive, so "/INDEX.HTML" is not found. The
// 100000-byte file checks that decompression handles a large body.
TEST(PageFiles, ServesEachFileDecompressedAndTheIndexForTheRoot) {
    const std::string big(100000, 'x');
    const auto page =
        make_page({{"/index.html", "text/html", "<p>index</p>"}, {"/assets/a.js", "text/javascript", big}});
    shell::detail::PageFiles files(page);

    struct Case {
        std::string path;
        std::string mime;
        std::string content;
    };
    for (const auto& c : std::vector<Case>{{"/", "text/html", "<p>index</p>"},
                                           {"/index.html", "text/html", "<p>index</p>"},
                                           {"/assets/a.js", "text/javascript", big}}) {
        auto file = files.read(c.path);
        ASSERT_TRUE(file) << c.path << ": " << file.error().text;
        EXPECT_EQ(file->mime, c.mime);
        EXPECT_EQ(std::string(file->content->begin(), file->content->end()), c.content) << c.path;
    }
    // Read again: the same decompressed bytes, not a second copy.
    EXPECT_EQ(files.read("/assets/a.js")->content.get(), files.read("/assets/a.js")->content.get());
    EXPECT_EQ(files.read("/missing.js").error().text, "not found");
    EXPECT_EQ(files.read("/INDEX.HTML").error().text, "not found");
}

TEST(PageFiles, AStreamThatDoesNotMatchItsSizeIsAnError) {
    auto page = make_page({{"/index.html", "text/html", "hello"}});
    // The decompressed stream holds five bytes against a recorded size of 4, so read must fail
    // with a message containing "corrupt" instead of serving the bytes.
    page.files[0].size = 4; // the stream holds five bytes
    shell::detail::PageFiles files(page);
    auto file = files.read("/index.html");
    ASSERT_FALSE(file);
    EXPECT_NE(file.error().text.find("corrupt"), std::string::npos) << file.error().text;

    const std::uint8_t garbage[] = {1, 2, 3, 4};
    // Four arbitrary bytes are not a valid compressed stream, so the decompressor reports failure.
    EXPECT_FALSE(shell::detail::brotli_decompress(garbage, 4));
}

TEST(Runtime, BlockingJobsNeverWaitForABusyThread) {
    // Every job waits until all of them have started: with a pool that did not grow on demand
    // this would never finish.
    constexpr int jobs = 24;
    std::mutex mutex;
    std::condition_variable all_started;
    int started = 0;
    std::vector<std::future<shell::runtime::Joined<int>>> futures;
    for (int i = 0; i < jobs; ++i) {
        futures.push_back(shell::runtime::spawn_blocking([&, i] {
            std::unique_lock lock(mutex);
            ++started;
            all_started.notify_all();
            // notify_all after each increment wakes the waiting jobs to recheck the count. The
            // predicate guards against spurious wakeups. The 5 s limit turns a pool that cannot
            // run all 24 jobs at once into a failure instead of a hang.
            if (!all_started.wait_for(lock, 5s, [&] { return started == jobs; }))
                throw std::runtime_error("job " + std::to_string(i) + " waited for a busy thread");
            return i;
        }));
    }
    for (int i = 0; i < jobs; ++i) {
        auto joined = futures[i].get();
        ASSERT_TRUE(joined) << joined.error();
        EXPECT_EQ(*joined, i);
    }
}

// Thrown exceptions come back as errors, not as throws from get(): a std::exception gives "task
// panicked: " plus its what() text, any other type gives "unknown exception", and a job that
// returns normally gives its value.
TEST(Runtime, AJobThatThrowsGivesTheRuntimeText) {
    struct Case {
        std::function<int()> job;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {[]() -> int { throw std::runtime_error("disk full"); }, "task panicked: disk full"},
        {[]() -> int { throw 42; }, "task panicked: unknown exception"},
    };
    for (const auto& c : cases) {
        auto joined = shell::runtime::spawn_blocking(c.job).get();
        ASSERT_FALSE(joined);
        EXPECT_EQ(joined.error(), c.expected);
    }
    auto fine = shell::runtime::spawn_blocking([] { return 5; }).get();
    EXPECT_EQ(fine.value(), 5);
}

class CaptureSink final : public shell::log::Sink {
  public:
    void write(shell::log::Level level, std::string_view target, std::string_view message) override {
        records.push_back({level, std::string(target), std::string(message)});
    }
    struct Record {
        shell::log::Level level;
        std::string target;
        std::string message;
        bool operator==(const Record&) const = default;
    };
    std::vector<Record> records;
};

// Debug and Trace records are dropped. GLib messages take the lowercased domain "gtk" as their
// target and keep the domain as a "Gtk: " prefix. WARNING maps to Warn, CRITICAL to Error, MESSAGE
// to Info, and DEBUG is dropped. A message with no domain still gets the "gtk" target but no
// prefix.
TEST(Log, RecordsBelowInfoAreDroppedAndGlibMessagesFollowTheSameRoute) {
    using shell::log::Level;
    CaptureSink sink;
    shell::log::set_sink(&sink);
    shell::detail::route_glib_logging();

    shell::log::info("glintra_lib", "kept {}", 1);
    shell::log::write(Level::Debug, "glintra_lib", "dropped");
    shell::log::write(Level::Trace, "glintra_lib", "dropped");
    shell::log::warn("shell", "kept {}", 2);
    g_log("Gtk", G_LOG_LEVEL_WARNING, "a widget complained");
    g_log("Gtk", G_LOG_LEVEL_CRITICAL, "assertion failed");
    g_log("Gtk", G_LOG_LEVEL_DEBUG, "noise");
    g_log(nullptr, G_LOG_LEVEL_MESSAGE, "no domain");
    // The sink is a local, so it is unset before it goes out of scope. The later error must not
    // reach it, which shows that no sink means no output.
    shell::log::set_sink(nullptr);
    shell::log::error("glintra_lib", "nobody hears this");

    const std::vector<CaptureSink::Record> expected = {
        {Level::Info, "glintra_lib", "kept 1"},
        {Level::Warn, "shell", "kept 2"},
        {Level::Warn, "gtk", "Gtk: a widget complained"},
        {Level::Error, "gtk", "Gtk: assertion failed"},
        {Level::Info, "gtk", "no domain"},
    };
    EXPECT_EQ(sink.records, expected);
}

} // namespace
} // namespace shell_test
