/*
 * Google Test suite for the shell's services: log line formatting and the log file size limit, the
 * log service and its text helpers, the data folder paths, the file-system steps, the autostart
 * desktop entry, the JSON settings store, the poisoning mutex and the single-instance service over
 * the D-Bus session bus. ScopedEnv restores the environment variables a test changes, and the
 * TempDir fixture gives each test a folder of its own. The namespace-scope initializer
 * second_launch_done lets run_second_launch re-execute this same binary as a second launch that
 * never reaches the tests. Tests that need a session bus skip when none is set.
 */
#include "shell/fs.h"
#include "shell/mutex.h"
#include "shell/services/autostart.h"
#include "shell/services/hand_over.h"
#include "shell/services/log_service.h"
#include "shell/services/paths.h"
#include "shell/services/single_instance.h"
#include "shell/services/store.h"
#include "shell/text.h"
#include "test_support.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <pwd.h>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using shell::Json;
using shell::log::Level;

namespace {

// When the single-instance test starts this program as a second launch, it does nothing else:
// the service must hand over the arguments and end the process with status 0 inside start().
const bool second_launch_done = [] {
    // This runs during static initialization, before main. A copy of this binary started by
    // run_second_launch therefore acts only as the second launch and never runs a test. Without
    // the variable nothing happens.
    const char* identifier = std::getenv("GLINTRA_TEST_SECOND_LAUNCH");
    if (!identifier)
        return false;
    shell::SingleInstanceService service(nullptr);
    auto started = service.start(identifier, [](std::vector<std::string>, std::string) {});
    // Only reached when this process became the owner (3) or failed (4).
    std::_Exit(started ? 3 : 4);
}();

// Sets or unsets environment variables for one test and puts the old values back afterwards.
class ScopedEnv {
  public:
    ScopedEnv& set(const char* name, std::optional<std::string> value) {
        // The old value is saved only the first time a name is set. Setting the same variable
        // twice therefore still restores the value it had before this object existed.
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name);
            // An unset variable is recorded as nullopt, so the destructor unsets it again instead
            // of setting it to an empty string.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
        // Returning *this allows chained calls such as env.set("XDG_DATA_HOME", ...).set("HOME",
        // ...).
        return *this;
    }
    ~ScopedEnv() {
        for (auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        ::tzset();
    }

  private:
    // Keyed by variable name: one saved value per variable, however often it is set.
    std::map<std::string, std::optional<std::string>> saved_;
};

class TempDir : public ::testing::Test {
  protected:
    test_support::TempFolder folder_{"glintra-services"};
    // Members are initialized in the order they are declared. folder_ therefore exists before dir_
    // reads its path, and swapping the two would read an unconstructed member.
    const fs::path dir_ = folder_.path();
};

using test_support::read_file;
using test_support::write_file;

// A log line of exactly `length` bytes, line feed included.
std::string line_of(std::size_t length, char fill) {
    // Needs a length of at least 1, because one byte goes to the line feed. line_of(1, 'c') is
    // just "\n" and line_of(10, 'b') is nine 'b's and a line feed.
    return std::string(length - 1, fill) + "\n";
}

// The folder of fixture files comes from a compile-time definition, GLINTRA_TEST_DATA, with
// "services" appended.
const fs::path data_dir = fs::path(GLINTRA_TEST_DATA) / "services";

} // namespace

// ---------------------------------------------------------------- log line

TEST(LogLine, FormatsTimestampLevelTargetAndMessage) {
    struct Case {
        std::time_t when;
        Level level;
        std::string_view target, message, expected;
    };
    // The expected texts show the rules. The date and time are in brackets, the level name is
    // upper case, the target is in brackets and exactly one line feed is appended. An empty
    // message still leaves the space after the target. A line feed inside the message is written
    // as it is, and time 0 gives 1970-01-01.
    const Case cases[] = {
        {1740822067, Level::Info, "glintra_lib", "Glintra starting, session=x11",
         "[2025-03-01][09:41:07][INFO][glintra_lib] Glintra starting, session=x11\n"},
        {946684799, Level::Warn, "glintra_lib::capture", "late",
         "[1999-12-31][23:59:59][WARN][glintra_lib::capture] late\n"},
        {1709164805, Level::Error, "glintra_lib::output", "",
         "[2024-02-29][00:00:05][ERROR][glintra_lib::output] \n"},
        {0, Level::Info, "webview:main.js:1:2", "two\nlines",
         "[1970-01-01][00:00:00][INFO][webview:main.js:1:2] two\nlines\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::format_log_line(c.when, c.level, c.target, c.message), c.expected) << c.when;
}

TEST(LogLine, IsInUtcWhateverTheTimeZone) {
    for (const char* zone : {"UTC", "America/New_York", "Asia/Kolkata", "Pacific/Chatham", "XYZ-14"}) {
        // Created inside the loop, so TZ is put back at the end of each iteration and no zone
        // leaks into the next case or into other tests.
        ScopedEnv env;
        env.set("TZ", zone);
        ::tzset();
        EXPECT_EQ(shell::format_log_line(1740822067, Level::Info, "t", "m"),
                  "[2025-03-01][09:41:07][INFO][t] m\n")
            << zone;
    }
}

// ---------------------------------------------------------------- log file size rule

using LogFileTest = TempDir;

TEST_F(LogFileTest, StartRuleKeepsShortFilesAndEmptiesFullOnes) {
    struct Case {
        std::size_t existing;
        bool kept;
    };
    // The cases sit around a 40000-byte limit. An existing file of 39999 bytes is kept and
    // continued, while 40000 or more is emptied when the file is opened.
    for (const auto& c :
         {Case{1, true}, Case{39990, true}, Case{39999, true}, Case{40000, false}, Case{65000, false}}) {
        const fs::path path = dir_ / fmt::format("start-{}.log", c.existing);
        const std::string before = line_of(c.existing, 'a');
        write_file(path, before);
        auto file = shell::LogFile::open(path);
        ASSERT_TRUE(file) << file.error().text;
        // The size rule is applied by open itself, before anything is appended.
        EXPECT_EQ(read_file(path), c.kept ? before : "") << c.existing;
        // A one-byte line fits after 39999 bytes: what was kept is continued.
        ASSERT_TRUE(file->append("\n"));
        EXPECT_EQ(read_file(path), c.kept ? before + "\n" : "\n") << c.existing;
    }
}

// The rule is applied before each append. If the current size plus the new line would exceed
// 40000, the file is emptied and the line is written alone. 39990 + 10 = 40000 is continued, and
// then 40000 + 1 = 40001 starts anew.
TEST_F(LogFileTest, LineThatWouldPassTheLimitStartsTheFileAnew) {
    const fs::path path = dir_ / "Glintra.log";
    write_file(path, line_of(39990, 'a'));
    auto file = shell::LogFile::open(path);
    ASSERT_TRUE(file);

    // 39990 + 10 is exactly the limit: continued.
    ASSERT_TRUE(file->append(line_of(10, 'b')));
    EXPECT_EQ(fs::file_size(path), 40000u);

    // One byte more would pass it: the file then holds that line alone.
    ASSERT_TRUE(file->append(line_of(1, 'c')));
    EXPECT_EQ(read_file(path), "\n");

    // The size carried on counts what was written since: 1 + 39999 fits, one more does not.
    ASSERT_TRUE(file->append(line_of(39999, 'd')));
    EXPECT_EQ(fs::file_size(path), 40000u);
    // 40000 + 2 = 40002 passes the limit, so the file starts again with "e\n" alone.
    ASSERT_TRUE(file->append("e\n"));
    EXPECT_EQ(read_file(path), "e\n");
}

// "first\n" is 6 bytes, and 6 + 45000 passes the limit, so the file is emptied. The 45000-byte
// line is then written whole, although it is larger than the limit itself. The next 6-byte line
// passes the limit again and starts a new file.
TEST_F(LogFileTest, LongLineGoesWholeIntoAnEmptyFileAndTheNextLineStartsAnother) {
    const fs::path path = dir_ / "Glintra.log";
    auto file = shell::LogFile::open(path);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->append("first\n"));

    const std::string long_line = line_of(45000, 'x');
    ASSERT_TRUE(file->append(long_line));
    EXPECT_EQ(read_file(path), long_line);

    ASSERT_TRUE(file->append("after\n"));
    EXPECT_EQ(read_file(path), "after\n");
}

TEST_F(LogFileTest, CreatesFoldersAndTheFileWithMode0666BeforeUmask) {
    const fs::path path = dir_ / "data" / "dev.glintra.glintra" / "logs" / "Glintra.log";
    struct Case {
        mode_t umask;
        fs::perms expected;
    };
    using P = fs::perms;
    // The file is created with mode 0666 and the umask removes bits. A umask of 0 leaves read and
    // write for everyone, and 022 removes write for group and others, which gives 0644.
    for (const auto& c : {Case{0, P::owner_read | P::owner_write | P::group_read | P::group_write |
                                      P::others_read | P::others_write},
                          Case{022, P::owner_read | P::owner_write | P::group_read | P::others_read}}) {
        // The whole tree is removed each round so that open creates the folders and the file
        // again. Otherwise the second case would reuse the first case's file with its old mode.
        fs::remove_all(dir_ / "data");
        mode_t old = ::umask(c.umask);
        auto file = shell::LogFile::open(path);
        ::umask(old);
        ASSERT_TRUE(file) << file.error().text;
        EXPECT_EQ(fs::status(path).permissions(), c.expected) << std::oct << c.umask;
        EXPECT_TRUE(fs::is_directory(path.parent_path()));
    }
}

TEST_F(LogFileTest, FileInPlaceOfTheFolderFailsWithTheSystemText) {
    write_file(dir_ / "logs", "not a folder");
    auto file = shell::LogFile::open(dir_ / "logs" / "Glintra.log");
    ASSERT_FALSE(file);
    // The error text carries the system message with an "(os error N)" suffix. The path is the
    // file itself in the first case and a path below a file in the second.
    EXPECT_NE(file.error().text.find("File exists (os error 17)"), std::string::npos) << file.error().text;

    auto below = shell::LogFile::open(dir_ / "logs" / "deeper" / "Glintra.log");
    ASSERT_FALSE(below);
    EXPECT_NE(below.error().text.find("Not a directory (os error 20)"), std::string::npos)
        << below.error().text;
}

// ---------------------------------------------------------------- log service

using LogServiceTest = TempDir;

// Trace and Debug records are dropped. Info and higher go to stdout and to the file as identical
// bytes, so the captured output must equal the file.
TEST_F(LogServiceTest, WritesRecordsAtInfoAndAboveToStdoutAndFileAlike) {
    shell::LogService service;
    ASSERT_TRUE(service.open(dir_ / "logs", "Glintra"));

    ::testing::internal::CaptureStdout();
    service.write(Level::Trace, "glintra_lib", "trace");
    service.write(Level::Debug, "glintra_lib", "debug");
    service.write(Level::Info, "glintra_lib", "info");
    service.write(Level::Warn, "glintra_lib::capture", "warn");
    service.write(Level::Error, "glintra_lib::output", "error");
    const std::string out = ::testing::internal::GetCapturedStdout();

    const std::string file = read_file(dir_ / "logs" / "Glintra.log");
    EXPECT_EQ(out, file);
    // The pattern checks the layout and the order but not the digits of the date and time, which
    // depend on the clock.
    const std::regex expected(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[INFO\]\[glintra_lib\] info
\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[WARN\]\[glintra_lib::capture\] warn
\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[ERROR\]\[glintra_lib::output\] error
)");
    EXPECT_TRUE(std::regex_match(file, expected)) << file;
}

TEST_F(LogServiceTest, LinesFromManyThreadsNeverInterleave) {
    shell::LogService service;
    ASSERT_TRUE(service.open(dir_, "Glintra"));
    // 8 threads of 50 records give 400 lines. Each line must match the pattern whole, so two
    // records written into one line would fail both the match and the count.
    constexpr int threads = 8, per_thread = 50;

    ::testing::internal::CaptureStdout();
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i)
                service.write(Level::Info, "glintra_lib",
                              fmt::format("thread {} record {} {}", t, i, std::string(20, 'x')));
        });
    for (auto& w : writers)
        w.join();
    const std::string out = ::testing::internal::GetCapturedStdout();

    const std::string file = read_file(dir_ / "Glintra.log");
    EXPECT_EQ(out, file);
    // "thread \d" allows one digit, which holds because t stays below 8.
    const std::regex line(R"(\[[-\d]{10}\]\[[:\d]{8}\]\[INFO\]\[glintra_lib\] thread \d record \d+ x{20})");
    std::istringstream lines(file);
    std::string text;
    int count = 0;
    while (std::getline(lines, text)) {
        EXPECT_TRUE(std::regex_match(text, line)) << text;
        ++count;
    }
    EXPECT_EQ(count, threads * per_thread);
}

TEST_F(LogServiceTest, PageRecordsPassTheSameFilterUnderTheirOwnTarget) {
    shell::LogService service;
    ASSERT_TRUE(service.open(dir_, "Glintra"));
    struct Case {
        Json args;
        std::string expected_tail; // "" when nothing is written
    };
    // The numeric levels map as the expected texts show: 3 is INFO and 5 is ERROR, while 1 and 2
    // fall below the Info filter and write nothing but are still accepted. The target is
    // "webview", with ":" and the location appended when a location is given.
    const Case cases[] = {
        {{{"level", 3}, {"message", "overlay ready"}, {"location", "index-abc.js:12:7"}},
         "[INFO][webview:index-abc.js:12:7] overlay ready\n"},
        {{{"level", 5}, {"message", "Capture expired"}}, "[ERROR][webview] Capture expired\n"},
        {{{"level", 2}, {"message", "debug"}, {"location", "x"}}, ""},
        {{{"level", 1}, {"message", "trace"}}, ""},
    };
    for (const auto& c : cases) {
        // The size is taken before each record, so only the bytes this record appended are
        // compared.
        const auto before = fs::file_size(dir_ / "Glintra.log");
        ::testing::internal::CaptureStdout();
        auto written = service.write_page_record(c.args);
        const std::string out = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(written) << written.error().text;
        const std::string added = read_file(dir_ / "Glintra.log").substr(before);
        EXPECT_EQ(added, out);
        if (c.expected_tail.empty())
            EXPECT_EQ(added, "") << c.args;
        else
            EXPECT_TRUE(added.ends_with(c.expected_tail) && added.size() == 22 + c.expected_tail.size())
                << added;
    }
}

TEST(Ellipsize, CutsLongTextsBetweenCharactersAndMarksTheCut) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string expected;
    };
    // The bound is in bytes, and the ellipsis U+2026 takes 3 of them. "abcdefgh" within 6 keeps 3
    // bytes plus the ellipsis, and within 3 only the ellipsis is left. "é" is 2 bytes, so within 7
    // the room is 4, which gives "ab" and one "é". Within 6 the room is 3, and a second "é" would
    // be split, so only "ab" stays. "✓" is 3 bytes, so within 9 two of them stay and within 8 one.
    const Case cases[] = {
        {"short", 5, "short"},
        {"", 3, ""},
        {"abcdefgh", 6, "abc\u2026"},
        {"abcdefgh", 3, "\u2026"},
        // "é" is two bytes and "✓" three: neither is split, and the result stays within the bound.
        {"ab\u00e9\u00e9\u00e9", 7, "ab\u00e9\u2026"},
        {"ab\u00e9\u00e9\u00e9", 6, "ab\u2026"},
        {"\u2713\u2713\u2713\u2713", 9, "\u2713\u2713\u2026"},
        {"\u2713\u2713\u2713\u2713", 8, "\u2713\u2026"},
    };
    for (const auto& c : cases) {
        const std::string cut = shell::ellipsize(c.text, c.max);
        EXPECT_EQ(cut, c.expected) << c.text << " within " << c.max;
        EXPECT_LE(cut.size(), c.max);
    }
}

// r is U+FFFD in UTF-8. A valid but truncated start of a sequence becomes one replacement. Bytes
// that cannot begin or continue any valid sequence get one replacement each: overlong forms,
// surrogates, values above U+10FFFF and stray continuation bytes.
TEST(Utf8Lossy, EachMaximalInvalidSubpartBecomesOneReplacement) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain/été/日本/😀", "plain/été/日本/😀"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xC3", r}, // cut short at the end
        {"\xE6\x97"
         "x",
         r + "x"},                           // a truncated three-byte form is one subpart
        {"\xF0\x9F\x98", r},                 // a truncated four-byte form too
        {"\xC0\xAF", r + r},                 // overlong forms are two errors
        {"\xED\xA0\x80", r + r + r},         // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // above U+10FFFF
        {"\x80\x80", r + r},                 // stray continuation bytes
    };
    for (const Case& c : cases)
        EXPECT_EQ(shell::utf8_lossy(c.in), c.out) << c.in;
}

TEST_F(LogServiceTest, AHugeMessageIsCutSoThatItCannotEatTheFile) {
    shell::LogService service;
    ASSERT_TRUE(service.open(dir_, "Glintra"));
    ::testing::internal::CaptureStdout();
    service.write(Level::Warn, "glintra_lib",
                  "Invalid shortcut \"" + std::string(10000, 'A') + "\": no such key");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string file = read_file(dir_ / "Glintra.log");
    EXPECT_EQ(out, file);
    // The message starts after the first "] ". The date and time brackets are followed directly by
    // "[", so the first "] " is the one after the target.
    const std::string message = file.substr(file.find("] ") + 2);
    // Traced: the prefix is 18 bytes, then max_message_bytes − 21 'A's, then the 3-byte ellipsis.
    // 18 + (max − 21) + 3 = max, so the message is cut to exactly the limit and the closing quote
    // and ": no such key" are lost.
    EXPECT_EQ(message, "Invalid shortcut \"" + std::string(shell::LogService::max_message_bytes - 21, 'A') +
                           "\u2026\n");
}

TEST_F(LogServiceTest, MalformedPageRecordsAreRefused) {
    shell::LogService service;
    ASSERT_TRUE(service.open(dir_, "Glintra"));
    // Refused in turn: an array instead of an object, no level, levels 0 and 6 (outside those
    // accepted), a level given as a string or as a fraction, no message, and a message that is not
    // a string.
    const Json cases[] = {
        Json::array({3, "message"}),
        {{"message", "no level"}},
        {{"level", 0}, {"message", "m"}},
        {{"level", 6}, {"message", "m"}},
        {{"level", "3"}, {"message", "m"}},
        {{"level", 3.5}, {"message", "m"}},
        {{"level", 3}},
        {{"level", 3}, {"message", 42}},
    };
    for (const auto& args : cases)
        EXPECT_FALSE(service.write_page_record(args)) << args;
    // open already created the empty file. A refusal writes nothing, to stdout or to the file.
    EXPECT_EQ(fs::file_size(dir_ / "Glintra.log"), 0u);
}

// ---------------------------------------------------------------- paths

TEST(Paths, DataAndLogFoldersFollowXdgDataHomeThenHome) {
    struct Case {
        std::optional<std::string> xdg, home;
        fs::path data;
    };
    // XDG_DATA_HOME counts only when it is set, not empty and absolute. Unset, empty and relative
    // values all fall back to HOME/.local/share. The logs folder is always the data folder plus
    // "logs".
    const Case cases[] = {
        {"/xdg/data", "/home/ann", "/xdg/data/dev.glintra.glintra"},
        {std::nullopt, "/home/ann", "/home/ann/.local/share/dev.glintra.glintra"},
        {"", "/home/ann", "/home/ann/.local/share/dev.glintra.glintra"},
        {"relative/data", "/home/ann", "/home/ann/.local/share/dev.glintra.glintra"},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        // Both variables are restored when env goes out of scope at the end of each iteration.
        env.set("XDG_DATA_HOME", c.xdg).set("HOME", c.home);
        EXPECT_EQ(shell::paths::app_data_dir("dev.glintra.glintra"), c.data) << c.xdg.value_or("(unset)");
        EXPECT_EQ(shell::paths::app_log_dir("dev.glintra.glintra"), c.data / "logs");
    }
}

TEST(Paths, WithoutHomeTheAccountsHomeIsUsed) {
    // Read before the environment changes. This is the account's home from the password database,
    // which the code falls back to when HOME is unset.
    const passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    ScopedEnv env;
    env.set("HOME", std::nullopt).set("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(shell::paths::home_dir(), fs::path(account->pw_dir));
    EXPECT_EQ(shell::paths::app_log_dir("dev.glintra.glintra"),
              fs::path(account->pw_dir) / ".local/share/dev.glintra.glintra/logs");
}

// ---------------------------------------------------------------- file-system steps

using FileSystemTest = TempDir;

// Each failure says what failed and keeps the system's number, which the program's own reports use
// alone; a failed replacement leaves the target and no temporary file behind.
TEST_F(FileSystemTest, FailuresKeepTheSystemNumber) {
    // One plain file and one empty folder. The cases place files where folders are expected, or a
    // folder where a file is expected.
    write_file(dir_ / "file", "a file");
    fs::create_directory(dir_ / "folder");
    struct Case {
        const char* name;
        std::function<shell::Result<void>()> step;
        int os_error;
        std::string text;
    };
    const Case cases[] = {
        {"a file in the folder's place", [&] { return shell::create_dir_all(dir_ / "file"); }, EEXIST,
         fmt::format("cannot create folder {}: File exists (os error 17)", (dir_ / "file").string())},
        {"a file among the parents", [&] { return shell::create_dir_all(dir_ / "file" / "deeper"); }, ENOTDIR,
         fmt::format("cannot create folder {}: Not a directory (os error 20)",
                     (dir_ / "file" / "deeper").string())},
        {"a folder in the file's place", [&] { return shell::write_file_atomic(dir_ / "folder", "new"); },
         EISDIR, fmt::format("cannot replace {}: Is a directory (os error 21)", (dir_ / "folder").string())},
        {"a descriptor open for reading",
         [&] {
             // The descriptor is opened read-only, so writing to it fails with EBADF. UniqueFd
             // closes it when the lambda returns. This case's text has no path, because write_all
             // is given no path to name.
             shell::UniqueFd fd(::open((dir_ / "file").c_str(), O_RDONLY | O_CLOEXEC));
             return shell::write_all(fd.get(), "more");
         },
         EBADF, "Bad file descriptor (os error 9)"},
    };
    for (const Case& c : cases) {
        auto done = c.step();
        ASSERT_FALSE(done) << c.name;
        EXPECT_EQ(done.error().os_error, c.os_error) << c.name;
        EXPECT_EQ(done.error().text, c.text) << c.name;
    }
    EXPECT_EQ(read_file(dir_ / "file"), "a file");
    EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
    // Only "file" and "folder" may remain: 2 entries. A third would be a temporary file left by
    // the failed replacement.
    std::vector<fs::path> entries(fs::directory_iterator(dir_), fs::directory_iterator{});
    EXPECT_EQ(entries.size(), 2u) << "a temporary file was left behind";
}

// The temporary file is made beside the target name. place_new moves it only to a name that is
// free. It refuses an existing file and also a symbolic link that leads nowhere, and the refusal
// is reported by the result, not as an error.
TEST_F(FileSystemTest, ATemporaryFileTakesOnlyAFreeNameAndGoesWhenNotPlaced) {
    write_file(dir_ / "shot.png", "theirs");
    fs::create_symlink(dir_ / "nowhere", dir_ / "link.png");
    {
        auto file = shell::TemporaryFile::create(dir_ / "shot.png");
        ASSERT_TRUE(file) << file.error().text;
        ASSERT_TRUE(file->write_whole("ours", false));
        for (const char* taken : {"shot.png", "link.png"})
            EXPECT_EQ(file->place_new(dir_ / taken), false) << taken;
        EXPECT_EQ(file->place_new(dir_ / "shot (2).png"), true);
    }
    // The refused names are untouched: "shot.png" keeps its text and "link.png" stays a link.
    EXPECT_EQ(read_file(dir_ / "shot.png"), "theirs");
    EXPECT_EQ(read_file(dir_ / "shot (2).png"), "ours");
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.png"));

    // One not placed goes with its owner; one for a name as long as names get still fits.
    const std::string longest(255, 'x');
    {
        auto file = shell::TemporaryFile::create(dir_ / longest);
        ASSERT_TRUE(file) << file.error().text;
        // The temporary file's name for a 255-byte target is itself exactly 255 bytes long.
        EXPECT_EQ(file->path().filename().native().size(), 255u);
        ASSERT_TRUE(file->write_whole("part", false));
    }
    std::vector<fs::path> entries(fs::directory_iterator(dir_), fs::directory_iterator{});
    // 3 entries: shot.png, link.png and "shot (2).png". The second temporary file was never placed
    // and was removed when its object went out of scope.
    EXPECT_EQ(entries.size(), 3u) << "a temporary file was left behind";
}

TEST_F(FileSystemTest, OnlyTemporaryFilesOfEndedProcessesAreRemoved) {
    // The child exits at once and is reaped, so its pid is known to belong to no running process
    // when the cases are checked.
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    // The parent is a process surely still running, and ours is this process. Files with either
    // pid must stay.
    const int running = ::getppid(), ours = ::getpid();
    // Only names of the form ".<name>.<pid>-<n>.tmp" with an ended pid are removed, which is 2 of
    // these cases. An empty name part, a missing "-<n>", a missing leading dot and an extra suffix
    // all keep the file.
    const std::pair<std::string, bool> cases[] = {
        {fmt::format(".shot.png.{}-0.tmp", ended), true},
        {fmt::format(".settings.json.{}-12.tmp", ended), true},
        {fmt::format(".shot.png.{}-0.tmp", running), false}, // another program may still write it
        {fmt::format(".shot.png.{}-1.tmp", ours), false},
        {fmt::format("..{}-1.tmp", ended), false}, // names never given
        {fmt::format(".shot.png.{}.tmp", ended), false},
        {fmt::format("shot.png.{}-1.tmp", ended), false},
        {fmt::format(".shot.png.{}-1.tmp.bak", ended), false},
        {".notes.tmp", false},
    };
    for (const auto& [name, removed] : cases)
        write_file(dir_ / name, "x");
    // A folder with a matching name is not removed. Only plain files are counted.
    fs::create_directory(dir_ / fmt::format(".folder.{}-1.tmp", ended));
    EXPECT_EQ(shell::remove_stale_temporary_files(dir_), 2u);
    for (const auto& [name, removed] : cases)
        EXPECT_EQ(fs::exists(dir_ / name), !removed) << name;
    EXPECT_TRUE(fs::is_directory(dir_ / fmt::format(".folder.{}-1.tmp", ended)));
    // A missing folder gives 0 removals rather than an error.
    EXPECT_EQ(shell::remove_stale_temporary_files(dir_ / "missing"), 0u);
}

// ---------------------------------------------------------------- autostart

using AutostartTest = TempDir;

TEST(AutostartEntry, IsByteForByteTheDesktopEntry) {
    // The text must match byte for byte, including the space after the Exec path and the missing
    // line feed at the end.
    EXPECT_EQ(shell::autostart_entry("Glintra", "/opt/glintra/glintra"),
              "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Glintra\nComment=Glintra startup script\n"
              "Exec=/opt/glintra/glintra \nStartupNotify=false\nTerminal=false");
}

TEST(AutostartEntry, ExecNamesTheAppImageOrTheRunningExecutable) {
    ScopedEnv env;
    // APPIMAGE wins when set. Unset, the path of the running executable is used, which must be
    // absolute and must name the same file as /proc/self/exe.
    env.set("APPIMAGE", "/home/ann/Apps/Glintra.AppImage");
    EXPECT_EQ(shell::autostart_exec_path(), "/home/ann/Apps/Glintra.AppImage");
    env.set("APPIMAGE", std::nullopt);
    auto exe = shell::autostart_exec_path();
    ASSERT_TRUE(exe);
    EXPECT_TRUE(fs::path(*exe).is_absolute());
    EXPECT_TRUE(fs::equivalent(*exe, "/proc/self/exe"));
}

// The Exec line's rules: a path with a reserved character is quoted, with ", `, $ and \ escaped
// inside; the value's own rules double every backslash again and every %.
TEST(AutostartEntry, ExecQuotesAPathThatHoldsAReservedCharacter) {
    struct Case {
        std::string path, exec;
    };
    // Traced for a"b`c$d\e: quoting puts a backslash before each of " ` $ \, and the value's own
    // rule doubles every backslash. Each of the first three therefore ends up as two backslashes
    // and the character, and the original backslash becomes four. A space or parentheses cause
    // quoting, while % is doubled to %% whether or not the path is quoted.
    const Case cases[] = {
        {"/opt/glintra/glintra", "/opt/glintra/glintra"},
        {"/home/ann/my apps/glintra", "\"/home/ann/my apps/glintra\""},
        {"/home/ann/a\"b`c$d\\e/glintra", "\"/home/ann/a\\\\\"b\\\\`c\\\\$d\\\\\\\\e/glintra\""},
        {"/home/ann/(new)/glintra", "\"/home/ann/(new)/glintra\""},
        {"/home/ann/100%/glintra", "/home/ann/100%%/glintra"},
        {"/home/ann/100% sure/glintra", "\"/home/ann/100%% sure/glintra\""},
    };
    for (const auto& c : cases) {
        const std::string entry = shell::autostart_entry("Glintra", c.path);
        // The Exec value is followed by a space and a line feed in the entry, so the search checks
        // the whole value.
        EXPECT_NE(entry.find("\nExec=" + c.exec + " \n"), std::string::npos) << c.path << "\n" << entry;
    }
}

// What a desktop does with the entry: the validator accepts it, and GIO (which starts the programs
// of a GNOME or Xfce login) finds the program and starts it, the path whole as its first argument.
TEST_F(AutostartTest, TheEntryOfAPathWithReservedCharactersStartsThatProgram) {
    struct Case {
        std::string folder;
        bool launch; // GLib 2.74 looks for a program whose path has a "%" without undoing the "%%"
    };
    const Case cases[] = {{"plain", true},
                          {"my apps", true},
                          {"it's \"ours\"", true},
                          {"cost $5 `now` \\ (x)", true},
                          {"100%", false}};
    ScopedEnv env;
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/glintra-test-bus"); // GIO's launch notice
    const fs::path started = dir_ / "started";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path program = dir_ / c.folder / "glintra";
        fs::create_directories(program.parent_path());
        // The program is a shell script that writes $0 to a ".part" file and then renames it. The
        // waiting loop therefore never reads a half-written result.
        write_file(program, fmt::format("#!/bin/sh\nprintf '%s' \"$0\" > {}.part && mv {}.part {}\n",
                                        started.string(), started.string(), started.string()));
        // owner_all makes the script executable, so GIO can start it.
        fs::permissions(program, fs::perms::owner_all);
        const fs::path entry = dir_ / "autostart" / "Glintra.desktop";
        shell::AutostartService service("Glintra", entry, program.string());
        ASSERT_TRUE(service.enable());

        // The validator's output goes to stderr so it does not mix with the test's stdout. Exit
        // status 0 means the entry was accepted.
        const std::string check = fmt::format("desktop-file-validate '{}' >&2", entry.string());
        EXPECT_EQ(std::system(check.c_str()), 0) << read_file(entry);
        // The "100%" entry is only validated, not launched.
        if (!c.launch)
            continue;
        g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new_from_filename(entry.c_str());
        ASSERT_NE(info, nullptr) << read_file(entry);
        // Removed before each launch, so a file from the previous case cannot satisfy the wait.
        fs::remove(started);
        g_autoptr(GError) error = nullptr;
        ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << error->message;
        // Launching does not wait for the program, so the file is polled: up to 200 checks 50 ms
        // apart, which is 10 seconds.
        for (int i = 0; i < 200 && !fs::exists(started); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(fs::exists(started)) << read_file(entry);
        EXPECT_EQ(read_file(started), program.string());
    }
}

TEST(AutostartEntry, LiesInTheAutostartFolderOfXdgConfigHomeThenOfHome) {
    struct Case {
        std::optional<std::string> xdg;
        fs::path entry;
    };
    // Same rule as the data folder: XDG_CONFIG_HOME counts only when it is set, not empty and
    // absolute. Otherwise HOME/.config is used, and the entry is autostart/<name>.desktop.
    const Case cases[] = {
        {"/xdg/config", "/xdg/config/autostart/Glintra.desktop"},
        {std::nullopt, "/home/ann/.config/autostart/Glintra.desktop"},
        {"", "/home/ann/.config/autostart/Glintra.desktop"},
        {"relative/config", "/home/ann/.config/autostart/Glintra.desktop"},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        env.set("XDG_CONFIG_HOME", c.xdg).set("HOME", "/home/ann");
        EXPECT_EQ(shell::autostart_entry_path("Glintra"), c.entry) << c.xdg.value_or("(unset)");
    }
}

TEST_F(AutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
    const fs::path entry = dir_ / ".config" / "autostart" / "Glintra.desktop";
    shell::AutostartService service("Glintra", entry, "/usr/bin/glintra");
    EXPECT_EQ(service.is_enabled(), false);

    ASSERT_TRUE(service.enable());
    EXPECT_EQ(read_file(entry), shell::autostart_entry("Glintra", "/usr/bin/glintra"));
    EXPECT_EQ(service.is_enabled(), true);
    // Enabling twice leaves one entry with the same text.
    ASSERT_TRUE(service.enable());
    EXPECT_EQ(read_file(entry), shell::autostart_entry("Glintra", "/usr/bin/glintra"));
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);

    ASSERT_TRUE(service.disable());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(service.is_enabled(), false);
    // Nothing to remove is no error.
    auto again = service.disable();
    EXPECT_TRUE(again) << again.error().text;
}

TEST_F(AutostartTest, EnableFailsWhenTheFolderCannotBeMade) {
    // ".config" is a file, so the autostart folder cannot be made beneath it and the error is
    // ENOTDIR. Disable still succeeds, because there is no entry to remove.
    write_file(dir_ / ".config", "a file where the folder belongs");
    shell::AutostartService service("Glintra", dir_ / ".config" / "autostart" / "Glintra.desktop",
                                    "/usr/bin/glintra");
    auto enabled = service.enable();
    ASSERT_FALSE(enabled);
    EXPECT_NE(enabled.error().text.find("Not a directory (os error 20)"), std::string::npos)
        << enabled.error().text;
    EXPECT_TRUE(service.disable());
}

// ---------------------------------------------------------------- store

TEST(StoreLayout, RendersPrettyWithTwoSpacesAndNoFinalNewline) {
    struct Case {
        Json content;
        std::string expected;
    };
    // The expected texts show the layout. Keys are sorted ("b" before "a" in the input, "a" first
    // in the output), indentation is two spaces, empty containers are written as {} and [],
    // non-ASCII text is kept as UTF-8, quote, backslash and tab are escaped, and unsigned
    // 4294967295 is written as a plain integer.
    const Case cases[] = {
        {Json::object(), "{}"},
        {{{"settings", Json::object()}}, "{\n  \"settings\": {}\n}"},
        {{{"b", 1}, {"a", true}}, "{\n  \"a\": true,\n  \"b\": 1\n}"},
        {{{"list", Json::array({1, Json::array(), Json::array({"x"}), Json::object({{"k", nullptr}})})}},
         "{\n  \"list\": [\n    1,\n    [],\n    [\n      \"x\"\n    ],\n    {\n      \"k\": null\n    }\n  "
         "]\n}"},
        {{{"saveFolder", "/home/zoë/Bilder/Größe ✓ 📷"}},
         "{\n  \"saveFolder\": \"/home/zoë/Bilder/Größe ✓ 📷\"\n}"},
        {{{"text", "quote \" back \\ tab \t"}}, "{\n  \"text\": \"quote \\\" back \\\\ tab \\t\"\n}"},
        {{{"n", -3}, {"u", 4294967295u}, {"f", 2.5}},
         "{\n  \"f\": 2.5,\n  \"n\": -3,\n  \"u\": 4294967295\n}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::Store::render(c.content), c.expected);
}

TEST(StoreLayout, InvalidUtf8IsReplacedNotFatal) {
    // The invalid byte 0xFF is written as U+FFFD instead of making render throw.
    EXPECT_EQ(shell::Store::render({{"k", std::string("a\xff"
                                                      "b")}}),
              "{\n  \"k\": \"a\xEF\xBF\xBD"
              "b\"\n}");
}

using StoreTest = TempDir;

TEST_F(StoreTest, FileRoundTripsByteForByteAndKeepsUnknownKeys) {
    fs::copy_file(data_dir / "extra_keys.json", dir_ / "settings.json");
    shell::StoreService service;
    service.set_base_dir(dir_);
    // The 100 ms argument is the auto-save delay, as SetIsSavedAboutTheDelayAfterTheLastChange
    // shows.
    auto store = service.open("settings.json", std::chrono::milliseconds(100));
    ASSERT_TRUE(store) << store.error().text;

    ASSERT_TRUE((*store)->save());
    // Byte equality only holds because the fixture is already in render's layout. Unknown keys
    // such as windowState are kept through a save.
    EXPECT_EQ(read_file(dir_ / "settings.json"), read_file(data_dir / "extra_keys.json"));

    (*store)->set("settings", {{"format", "png"}});
    ASSERT_TRUE((*store)->save());
    const Json written = Json::parse(read_file(dir_ / "settings.json"));
    EXPECT_EQ(written["settings"], Json({{"format", "png"}}));
    EXPECT_EQ(written["windowState"], Json::parse(read_file(data_dir / "extra_keys.json"))["windowState"]);
}

TEST_F(StoreTest, MissingFileIsAnEmptyStoreWrittenAsBraces) {
    shell::StoreService service;
    service.set_base_dir(dir_);
    // A missing file gives an empty store. Saving creates the nested folders and writes "{}".
    auto store = service.open("nested/folder/settings.json", std::chrono::milliseconds(100));
    ASSERT_TRUE(store) << store.error().text;
    EXPECT_EQ((*store)->get("settings"), std::nullopt);
    ASSERT_TRUE(service.save_all());
    EXPECT_EQ(read_file(dir_ / "nested/folder/settings.json"), "{}");
}

// The entries of a folder whose names start with a prefix.
std::vector<fs::path> entries_starting(const fs::path& dir, std::string_view prefix) {
    // Lists direct entries only. Subfolders are not searched.
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with(prefix))
            found.push_back(entry.path());
    return found;
}

TEST_F(StoreTest, AnUnreadableFileOpensEmptyAndIsKeptAsideBeforeTheFirstChangeIsWritten) {
    struct Case {
        const char* fixture; // none: a folder, or a FIFO, stands in the file's place
        const char* problem;
        bool fifo = false;
    };
    // load_error names the problem and the path. The store still opens, with no values, whether
    // the file is invalid JSON, empty, an array, a folder or a FIFO.
    const Case cases[] = {
        {"not_json.json", "is not valid JSON: parse error at line 1"},
        {"truncated.json", "is not valid JSON"},
        {"empty.json", "is not valid JSON"},
        {"array.json", "does not hold a JSON object but array"},
        {nullptr, "Is a directory (os error 21)"},
        // Opened as a file is, it would hold the start-up until something wrote into it.
        {nullptr, ": it is not a regular file", true},
    };
    for (const auto& c : cases) {
        // Each case gets its own folder named after the fixture, or "fifo" or "folder", so the
        // renamed entries of one case never mix with another's.
        const char* name = c.fixture ? c.fixture : c.fifo ? "fifo" : "folder";
        SCOPED_TRACE(name);
        const fs::path dir = dir_ / name / "app";
        fs::create_directories(dir);
        const fs::path path = dir / "settings.json";
        if (c.fixture)
            fs::copy_file(data_dir / c.fixture, path);
        else if (c.fifo)
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        else
            fs::create_directories(path / "inside");
        const std::string before = c.fixture ? read_file(path) : "";

        shell::StoreService service;
        service.set_base_dir(dir);
        // An hour's delay keeps the auto-save out of the test. Only the explicit saves write.
        auto store = service.open("settings.json", std::chrono::hours(1));
        ASSERT_TRUE(store) << store.error().text;
        ASSERT_TRUE((*store)->load_error());
        EXPECT_NE((*store)->load_error()->find(c.problem), std::string::npos) << *(*store)->load_error();
        EXPECT_NE((*store)->load_error()->find(path.string()), std::string::npos) << *(*store)->load_error();
        EXPECT_EQ((*store)->get("settings"), std::nullopt);

        // Saving with nothing changed, as at exit, leaves the file alone.
        ASSERT_TRUE(service.save_all());
        if (c.fixture)
            EXPECT_EQ(read_file(path), before);
        else
            EXPECT_TRUE(c.fifo ? fs::is_fifo(path) : fs::is_directory(path));
        EXPECT_TRUE(entries_starting(dir, "settings.json.bad-").empty());

        // The first change moves it aside whole, then writes; later writes replace the new file.
        (*store)->set("settings", {{"format", "png"}});
        ASSERT_TRUE((*store)->save());
        auto kept = entries_starting(dir, "settings.json.bad-");
        ASSERT_EQ(kept.size(), 1u);
        // The kept name is the file's name with ".bad-" and a timestamp of 8 digits, "T" and 6
        // digits appended.
        EXPECT_TRUE(
            std::regex_match(kept[0].filename().string(), std::regex(R"(settings\.json\.bad-\d{8}T\d{6})")))
            << kept[0];
        if (c.fixture)
            EXPECT_EQ(read_file(kept[0]), before);
        else if (c.fifo)
            EXPECT_TRUE(fs::is_fifo(kept[0]));
        else
            EXPECT_TRUE(fs::is_directory(kept[0] / "inside"));
        EXPECT_EQ(read_file(path), "{\n  \"settings\": {\n    \"format\": \"png\"\n  }\n}");
        (*store)->set("other", 1);
        ASSERT_TRUE((*store)->save());
        // The second save finds the same single kept entry: the original is moved aside only once,
        // and later saves replace the new file.
        EXPECT_EQ(entries_starting(dir, "settings.json.bad-"), kept);
    }
}

// keep_file_aside marks a file that loaded without error to be treated like an unreadable one.
// Saves with no change leave the user's layout alone, and the first change moves the file aside
// before writing.
TEST_F(StoreTest, AFileKeptForItsUserSurvivesUnchangedSavesAndIsMovedAsideOnce) {
    // Valid JSON in a layout of the user's own, with a value the program could not use.
    const std::string before = R"({"settings":{"jpgQuality":"90"}, "windowState": [1]})";
    write_file(dir_ / "settings.json", before);
    shell::StoreService service;
    service.set_base_dir(dir_);
    auto store = service.open("settings.json", std::chrono::hours(1));
    ASSERT_TRUE(store) << store.error().text;
    EXPECT_EQ((*store)->load_error(), std::nullopt);
    (*store)->keep_file_aside();

    ASSERT_TRUE(service.save_all());
    EXPECT_EQ(read_file(dir_ / "settings.json"), before);

    (*store)->set("settings", {{"jpgQuality", 90}});
    ASSERT_TRUE((*store)->save());
    auto kept = entries_starting(dir_, "settings.json.bad-");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0]), before);
    // Compared as parsed JSON, not as text, because render changes the layout. The unknown
    // windowState survives and the new value replaces the string.
    EXPECT_EQ(Json::parse(read_file(dir_ / "settings.json")),
              Json::parse(R"({"settings":{"jpgQuality":90}, "windowState": [1]})"));
}

TEST_F(StoreTest, AFileThatCannotBeMovedAsideIsNotWrittenOver) {
    // The name with ".bad-<time>" added is too long for the file system.
    const fs::path path = dir_ / (std::string(245, 's') + ".json");
    write_file(path, "not json");
    // The last argument gives the store a load error, so the first change triggers the move aside.
    // Because the move fails, save fails and the original text is not written over.
    shell::Store store(path, Json::object(), std::chrono::hours(1), {}, "unreadable");
    store.set("k", 1);
    auto saved = store.save();
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().text.find("cannot move"), std::string::npos) << saved.error().text;
    EXPECT_NE(saved.error().text.find("File name too long"), std::string::npos) << saved.error().text;
    EXPECT_EQ(read_file(path), "not json");
}

// A settings file kept elsewhere (by a dotfile manager) and linked in: every write replaces the file
// the link leads to, in that file's folder, and the link stays as it was.
TEST_F(StoreTest, ASymbolicLinkStaysAndTheFileItLeadsToIsWritten) {
    struct Case {
        const char* name;
        fs::path link_text; // relative to the data folder when relative
    };
    // The relative link is read from its own folder: from data/<name>, "../.." leads back to the
    // test folder. The chained case goes through a second link, link.json, which leads to
    // settings.json beside it.
    const Case cases[] = {
        {"absolute", dir_ / "dotfiles" / "absolute" / "settings.json"},
        {"relative", fs::path("../..") / "dotfiles" / "relative" / "settings.json"},
        // A link to a link: the last one's file is written.
        {"chained", fs::path("../..") / "dotfiles" / "chained" / "link.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path data = dir_ / "data" / c.name;
        const fs::path target = dir_ / "dotfiles" / c.name / "settings.json";
        fs::create_directories(data);
        fs::create_directories(target.parent_path());
        write_file(target, R"({"settings": {"format": "jpg"}})");
        if (std::string(c.name) == "chained")
            fs::create_symlink("settings.json", target.parent_path() / "link.json");
        fs::create_symlink(c.link_text, data / "settings.json");

        shell::StoreService service;
        service.set_base_dir(data);
        auto store = service.open("settings.json", std::chrono::hours(1));
        ASSERT_TRUE(store) << store.error().text;
        EXPECT_EQ((*store)->get("settings"), Json({{"format", "jpg"}}));
        (*store)->set("settings", {{"format", "png"}});
        ASSERT_TRUE((*store)->save());

        EXPECT_TRUE(fs::is_symlink(data / "settings.json"));
        EXPECT_EQ(fs::read_symlink(data / "settings.json"), c.link_text);
        // The JSON is written to the final file the links lead to, and the link itself keeps its
        // exact text.
        EXPECT_EQ(read_file(target), "{\n  \"settings\": {\n    \"format\": \"png\"\n  }\n}");
        // Nothing was left beside the link (but the folder's lock file), nor beside the file.
        EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 2);
        EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()),
                  std::string(c.name) == "chained" ? 2 : 1);
    }
}

TEST_F(StoreTest, TwoProgramsSharingTheFileKeepEachOthersKeys) {
    // Two programs opened the same file before either wrote it; each changes a key of its own.
    const fs::path path = dir_ / "settings.json";
    // Both stores start from an empty object in memory rather than from the file.
    shell::Store first(path, shell::Json::object(), std::chrono::hours(1));
    shell::Store second(path, shell::Json::object(), std::chrono::hours(1));
    first.set("a", 1);
    ASSERT_TRUE(first.save());
    second.set("b", 2);
    ASSERT_TRUE(second.save());
    // The second store never saw "a", yet "a" survives its save. A save keeps keys on disk that
    // this store did not change, and writes the keys it did change.
    EXPECT_EQ(shell::Store::load(path).value(), (shell::Json{{"a", 1}, {"b", 2}}));
    // A key both changed holds the last write.
    first.set("b", 3);
    ASSERT_TRUE(first.save());
    EXPECT_EQ(shell::Store::load(path).value(), (shell::Json{{"a", 1}, {"b", 3}}));
}

TEST_F(StoreTest, OpenGivesTheStoreAlreadyOpen) {
    shell::StoreService service;
    service.set_base_dir(dir_);
    auto first = service.open("settings.json", std::chrono::milliseconds(100));
    // "./settings.json" names the same file, so both results lead to the same object, as the
    // pointer comparison and the shared change show.
    auto second = service.open("./settings.json", std::chrono::milliseconds(100));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->get(), second->get());
    (*first)->set("k", 1);
    EXPECT_EQ((*second)->get("k"), Json(1));
}

TEST_F(StoreTest, OpenBeforeStartIsAnError) {
    shell::StoreService service;
    // Without set_base_dir there is no folder to resolve the name in, so open fails.
    EXPECT_FALSE(service.open("settings.json", std::chrono::milliseconds(100)));
}

TEST_F(StoreTest, SetIsSavedAboutTheDelayAfterTheLastChange) {
    using Clock = std::chrono::steady_clock;
    const fs::path path = dir_ / "settings.json";
    // Both sets come within the 100 ms delay, so both must arrive in a single write. The loop
    // polls every 2 ms for up to 5 seconds.
    shell::Store store(path, Json::object(), std::chrono::milliseconds(100));

    const auto changed = Clock::now();
    store.set("a", 1);
    store.set("b", Json::array({"two"}));
    while (!fs::exists(path) && Clock::now() - changed < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto waited = Clock::now() - changed;

    // Saved on its own, not before the delay; how soon after it depends on the machine's load.
    ASSERT_TRUE(fs::exists(path)) << "no auto-save within 5 s";
    // The write must come no earlier than the delay after the last change. No upper bound is
    // checked.
    EXPECT_GE(waited, std::chrono::milliseconds(100));
    // Both changes in one write; no temporary file left beside it, only the folder's lock file.
    EXPECT_EQ(read_file(path), "{\n  \"a\": 1,\n  \"b\": [\n    \"two\"\n  ]\n}");
    // 2 entries: settings.json and ".lock". Any third entry would be a temporary file left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
    EXPECT_TRUE(fs::is_regular_file(dir_ / ".lock"));
}

TEST_F(StoreTest, PendingChangeIsWrittenWhenTheStoreGoes) {
    const fs::path path = dir_ / "settings.json";
    {
        // With an hour's delay nothing is written while the store lives. Its destruction writes
        // the pending change.
        shell::Store store(path, Json::object(), std::chrono::hours(1));
        store.set("settings", {{"format", "jpg"}});
        EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_EQ(read_file(path), "{\n  \"settings\": {\n    \"format\": \"jpg\"\n  }\n}");
}

TEST_F(StoreTest, SaveFailureIsReportedWithTheSystemText) {
    write_file(dir_ / "blocked", "a file where the folder belongs");
    shell::Store store(dir_ / "blocked" / "settings.json", Json::object(), std::chrono::hours(1));
    auto saved = store.save();
    ASSERT_FALSE(saved);
    // "blocked" is a file where the folder should be, so creating the folder fails with EEXIST, as
    // in FailuresKeepTheSystemNumber.
    EXPECT_NE(saved.error().text.find("File exists (os error 17)"), std::string::npos) << saved.error().text;
}

TEST_F(StoreTest, ChangesAreToldToTheListener) {
    std::vector<std::pair<std::string, Json>> told;
    // The listener is called with the path, the key and the new value, once for each set and in
    // order. Setting the same key twice gives two calls.
    shell::Store store(dir_ / "s.json", Json::object(), std::chrono::hours(1),
                       [&](const fs::path& path, const std::string& key, const Json& value) {
                           EXPECT_EQ(path, dir_ / "s.json");
                           told.emplace_back(key, value);
                       });
    store.set("a", 1);
    store.set("a", "two");
    EXPECT_EQ(told, (std::vector<std::pair<std::string, Json>>{{"a", 1}, {"a", "two"}}));
    ASSERT_TRUE(store.save());
}

// ---------------------------------------------------------------- poisoned mutex

TEST(PoisonedMutex, ExceptionWhileHeldPoisonsTheData) {
    // lock returns a value that is empty when the mutex is poisoned. When it holds a guard,
    // (*guard)-> reaches the protected vector.
    shell::Mutex<std::vector<int>> numbers(std::vector<int>{1});
    {
        auto guard = numbers.lock();
        ASSERT_TRUE(guard);
        (*guard)->push_back(2);
    }
    EXPECT_FALSE(numbers.is_poisoned());

    // The exception leaves the block while the guard is alive. The guard is destroyed during
    // unwinding and marks the data poisoned, although the push of 3 took place.
    EXPECT_THROW(
        {
            auto guard = numbers.lock().value();
            guard->push_back(3);
            throw std::runtime_error("half-way");
        },
        std::runtime_error);

    EXPECT_TRUE(numbers.is_poisoned());
    // Once poisoned, lock returns nothing. The mutex itself was released during unwinding, so a
    // second call returns at once instead of blocking.
    auto after = numbers.lock();
    EXPECT_FALSE(after.has_value());
    // The lock is free again: a second attempt fails the same way instead of blocking.
    EXPECT_FALSE(numbers.lock().has_value());
}

TEST(PoisonedMutex, ExceptionCaughtBeforeTheGuardIsReleasedDoesNotPoison) {
    shell::Mutex<int> value(1);
    {
        // The exception is caught inside the guard's scope and the guard is destroyed normally.
        // Poisoning depends on unwinding through the guard, not on an exception having been
        // thrown.
        auto guard = value.lock();
        ASSERT_TRUE(guard);
        try {
            throw std::runtime_error("handled");
        } catch (const std::exception&) {
            **guard = 2;
        }
    }
    auto again = value.lock();
    ASSERT_TRUE(again);
    EXPECT_EQ(**again, 2);
}

// ---------------------------------------------------------------- single instance

TEST(SingleInstanceNames, FollowTheIdentifier) {
    struct Case {
        std::string identifier, bus_name, object_path;
    };
    // In the bus name each '-' becomes '_' and ".SingleInstance" is appended. The object path is
    // the bus name with its dots turned into slashes and a leading slash.
    const Case cases[] = {
        {"dev.glintra.glintra", "dev.glintra.glintra.SingleInstance", "/dev/glintra/glintra/SingleInstance"},
        {"com.my-company.screen-shot", "com.my_company.screen_shot.SingleInstance",
         "/com/my_company/screen_shot/SingleInstance"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::single_instance_bus_name(c.identifier), c.bus_name);
        EXPECT_EQ(shell::single_instance_object_path(c.bus_name), c.object_path);
    }
}

namespace {

// Starts this test program as a second launch in `cwd` with `args` after the program path and
// gives its exit status (-1 when it did not exit normally).
int run_second_launch(const std::string& identifier, const fs::path& cwd,
                      const std::vector<std::string>& args) {
    // /proc/self/exe gives the path of this test binary, which is started again as the second
    // launch.
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> argv_text{exe};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Every argument and environment array is built before fork. Allocating in the child would not
    // be async-signal-safe, and the char pointers stay valid because the strings outlive execve.
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The second-launch variable is placed first, and any inherited copy is dropped, so the child
    // sees only this identifier.
    std::vector<std::string> env_text{"GLINTRA_TEST_SECOND_LAUNCH=" + identifier};
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("GLINTRA_TEST_SECOND_LAUNCH="))
            env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Only async-signal-safe calls between fork and exec: this process runs GLib threads.
    pid_t child = ::fork();
    if (child == 0) {
        // 126 means chdir failed and 127 means exec failed. Both differ from the 0, 3 and 4 that a
        // started second launch can return.
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        ::execve(exe.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    // -1 also covers a failed fork and a child ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

using SingleInstanceTest = TempDir;

TEST_F(SingleInstanceTest, SecondLaunchHandsOverItsArgumentsAndExitsZero) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no session bus";
    // The pid in the identifier keeps runs of this test on the same session bus from sharing a
    // name.
    const std::string identifier = fmt::format("dev.glintra.single-instance-test.p{}", ::getpid());

    struct Handed {
        std::vector<std::string> args;
        std::string cwd;
        std::thread::id thread;
    };
    std::promise<Handed> handed;
    shell::SingleInstanceService first(nullptr);
    auto started = first.start(identifier, [&](std::vector<std::string> args, std::string cwd) {
        handed.set_value({std::move(args), std::move(cwd), std::this_thread::get_id()});
    });
    ASSERT_TRUE(started) << started.error().text;

    // The folder is made canonical so a symbolic link in the temporary path cannot make it differ
    // from the working folder the second launch reports.
    const fs::path cwd = fs::canonical(dir_);
    // An empty argument and one with a space must arrive unchanged.
    const std::vector<std::string> args{"--capture", "area", "two words", ""};
    EXPECT_EQ(run_second_launch(identifier, cwd, args), 0);

    auto received = handed.get_future();
    ASSERT_EQ(received.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    Handed got = received.get();
    std::vector<std::string> expected{fs::read_symlink("/proc/self/exe").string()};
    expected.insert(expected.end(), args.begin(), args.end());
    // The handed arguments include the second launch's program path as their first element.
    EXPECT_EQ(got.args, expected);
    EXPECT_EQ(got.cwd, cwd.string());
    // The handler runs on a thread other than the test's, which is why its result is passed back
    // through a promise and waited on with a timeout.
    EXPECT_NE(got.thread, std::this_thread::get_id());

    // Once stopped the name is free: the next launch becomes the owner itself (status 3).
    first.stop();
    // After stop the name is free, so the child becomes the owner. second_launch_done then exits
    // with 3.
    EXPECT_EQ(run_second_launch(identifier, cwd, {}), 3);
}

TEST_F(SingleInstanceTest, TheLaunchersHandOverReachesTheOwnerAndTellsWhenThereIsNone) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no session bus";
    const std::string identifier = fmt::format("dev.glintra.hand-over-test.p{}", ::getpid());
    std::promise<std::pair<std::vector<std::string>, std::string>> handed;
    shell::SingleInstanceService first(nullptr);
    auto started = first.start(identifier, [&](std::vector<std::string> args, std::string cwd) {
        handed.set_value({std::move(args), std::move(cwd)});
    });
    ASSERT_TRUE(started) << started.error().text;

    // A long argument, and every padding the strings can need.
    const std::vector<std::string> args{"/usr/bin/glintra", "--capture", "", "é", std::string(10000, 'x')};
    EXPECT_EQ(shell::hand_over_to_running_instance(identifier, args), shell::HandOver::done);
    auto received = handed.get_future();
    ASSERT_EQ(received.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto [got_args, got_cwd] = received.get();
    EXPECT_EQ(got_args, args);
    // The working folder handed over is this process's own, since the hand-over is called here
    // directly.
    EXPECT_EQ(got_cwd, fs::current_path().string());

    first.stop();
    EXPECT_EQ(shell::hand_over_to_running_instance(identifier, args), shell::HandOver::no_instance);

    struct Case {
        const char* address;
        shell::HandOver expected;
    };
    // A socket path that does not exist counts as no instance running. A TCP address that refuses
    // the connection is reported as failed.
    const Case cases[] = {
        {"unix:path=/nonexistent/glintra-test-bus", shell::HandOver::no_instance}, // no bus, no instance
        {"tcp:host=localhost,port=1", shell::HandOver::failed}, // left to the program, which asks GIO
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        ScopedEnv env;
        env.set("DBUS_SESSION_BUS_ADDRESS", c.address);
        EXPECT_EQ(shell::hand_over_to_running_instance(identifier, args), c.expected);
    }
}

TEST(SingleInstanceWithoutBus, RunsUnprotectedAndSaysSoOnce) {
    ScopedEnv env;
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/glintra-test-bus");
    shell::SingleInstanceService service(nullptr);
    ::testing::internal::CaptureStderr();
    // An unreachable bus does not make start fail: the service runs without the name.
    auto started = service.start("dev.glintra.glintra", [](std::vector<std::string>, std::string) {});
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started) << started.error().text;
    // Exactly one line is written to stderr, and it says the program runs without single-instance
    // protection.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("running without single-instance protection"), std::string::npos) << err;
    service.stop();
}
