/*
 * Checks the history store from timestamp formatting to concurrent writers. format_created_at and
 * to_local build the createdAt text, and serialize_history and write_history produce an exact
 * layout. load_history accepts equivalent forms but reads any malformed or missing file as empty.
 * add_history_item puts a new entry first, keeps 500, and moves an unreadable file aside before
 * replacing it. Further tests cover many writers at once, a poisoned lock, a write cut short by a
 * file-size limit, folder errors and lookup by id. HistoryFolder points data_dir at a fresh
 * temporary folder without creating it.
 */
#include "history/history.h"
#include "history/local_time.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <latch>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using namespace glintra;

namespace {

// Fixture files under the folder named by the GLINTRA_TEST_DATA macro.
const fs::path fixtures = fs::path(GLINTRA_TEST_DATA) / "history";

// A fresh application data folder per test, removed afterwards.
class HistoryFolder : public ::testing::Test {
  protected:
    // Only computes the paths. data_dir is not created here, so tests can check which calls create
    // it.
    void SetUp() override {
        data_dir = root / "data" / "app.glintra";
        file = data_dir / "history.json";
    }

    // Writes the bytes as they are, bypassing the serializer, so broken or foreign layouts can be
    // installed.
    void install(std::string_view bytes) {
        fs::create_directories(data_dir);
        test_support::write_file(file, bytes);
    }
    // Copies moved aside sit in the data folder under names starting with history.json.bad-.
    std::vector<fs::path> bad_copies() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(data_dir))
            if (entry.path().filename().string().starts_with("history.json.bad-"))
                found.push_back(entry.path());
        return found;
    }
    // Any .tmp file in the data folder. Tests expect none after both successful and failed writes.
    std::vector<fs::path> leftovers() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(data_dir))
            if (entry.path().extension() == ".tmp")
                found.push_back(entry.path());
        return found;
    }

    test_support::TempFolder folder_{"glintra-history"};
    const fs::path root = folder_.path();
    fs::path data_dir, file;
    HistoryLock lock;
};

// Path and height follow from width, so width 10 gives /shots/10.png and height 6.
HistoryItem item(std::string id, std::uint32_t width = 10) {
    return HistoryItem{std::move(id), "/shots/" + std::to_string(width) + ".png", width, width / 2 + 1,
                       "2025-01-31T14:05:09+01:00"};
}

// Using i as the width makes each entry differ; for example, entry-0 has width 0 and height 1.
std::vector<HistoryItem> numbered_items(int count) {
    std::vector<HistoryItem> items;
    for (int i = 0; i < count; ++i)
        items.push_back(item(fmt::format("entry-{}", i), static_cast<std::uint32_t>(i)));
    return items;
}

// A fixed local wall time. Only the fraction and the UTC offset in seconds, read from tm_gmtoff,
// vary between cases.
LocalDateTime moment(std::uint32_t nanosecond, long offset_seconds) {
    LocalDateTime m;
    m.fields.tm_year = 2025 - 1900;
    m.fields.tm_mon = 0;
    m.fields.tm_mday = 31;
    m.fields.tm_hour = 14;
    m.fields.tm_min = 5;
    m.fields.tm_sec = 9;
    m.fields.tm_gmtoff = offset_seconds;
    m.nanosecond = nanosecond;
    return m;
}

} // namespace

// --- createdAt --------------------------------------------------------------------------------

TEST(CreatedAt, FractionHasTheShortestExactLengthAndTheOffsetIsNeverZ) {
    // The fraction uses 3, 6 or 9 digits, the fewest that hold it exactly. So 120'000'000 ns gives
    // .120, 120'500'000 gives .120500, 1 gives .000000001, and 0 gives no fraction at all. An
    // offset of 0 prints +00:00, and 5 * 3600 + 30 * 60 prints +05:30.
    struct Case {
        std::uint32_t ns;
        long offset;
        const char* expected;
    };
    const Case cases[] = {
        {0, 3600, "2025-01-31T14:05:09+01:00"},
        {120'000'000, 3600, "2025-01-31T14:05:09.120+01:00"},
        {120'500'000, 3600, "2025-01-31T14:05:09.120500+01:00"},
        {120'500'300, -5 * 3600, "2025-01-31T14:05:09.120500300-05:00"},
        {1, 0, "2025-01-31T14:05:09.000000001+00:00"},
        {999'000'000, 0, "2025-01-31T14:05:09.999+00:00"},
        {0, 5 * 3600 + 30 * 60, "2025-01-31T14:05:09+05:30"},
        {0, -(3 * 3600 + 30 * 60), "2025-01-31T14:05:09-03:30"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_created_at(moment(c.ns, c.offset)), c.expected) << c.ns << " at " << c.offset;
}

TEST(CreatedAt, LocalTimeOfAnInstantFollowsTheTimeZone) {
    const char* saved = std::getenv("TZ");
    // Copied, since the pointer returned by getenv may not stay valid after setenv.
    const std::string previous = saved ? saved : "";
    struct Case {
        const char* zone;
        const char* expected;
    };
    // 2025-01-31T13:05:09.120500Z
    const auto instant = std::chrono::system_clock::time_point(std::chrono::seconds(1738328709)) +
                         std::chrono::microseconds(120500);
    // With 120500 µs every zone shows six fraction digits, and only the hour and offset change:
    // 13:05 in UTC becomes 08:05 in EST5. POSIX TZ strings invert the sign, so CET-1 is one hour
    // east of UTC.
    const Case cases[] = {
        {"UTC", "2025-01-31T13:05:09.120500+00:00"},
        {"CET-1", "2025-01-31T14:05:09.120500+01:00"},
        {"EST5", "2025-01-31T08:05:09.120500-05:00"},
    };
    // Each zone is applied by setenv followed by tzset, so to_local reads the new zone.
    for (const Case& c : cases) {
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        EXPECT_EQ(format_created_at(to_local(instant)), c.expected) << c.zone;
    }
    // Restores the earlier TZ, or its absence, so later tests in the process see the original
    // zone.
    if (saved)
        ::setenv("TZ", previous.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// --- Layout -----------------------------------------------------------------------------------

TEST(HistoryLayout, WritesTwoSpaceIndentationWithoutFinalNewline) {
    // The first entry exercises escaping: a quote and a backslash are escaped, a newline becomes
    // \n, and ë stays as raw UTF-8. The second entry shows that 0 and the largest 32-bit value are
    // written exactly.
    const std::vector<HistoryItem> items{
        {"3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e", "/home/zoë/a \"b\"\\c\n.png", 1920, 1080,
         "2025-01-31T14:05:09.120+01:00"},
        {"0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d", "/x.jpg", 0, 4294967295, "2025-01-31T14:05:09+00:00"},
    };
    const std::string expected = "[\n"
                                 "  {\n"
                                 "    \"id\": \"3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e\",\n"
                                 "    \"path\": \"/home/zoë/a \\\"b\\\"\\\\c\\n.png\",\n"
                                 "    \"width\": 1920,\n"
                                 "    \"height\": 1080,\n"
                                 "    \"createdAt\": \"2025-01-31T14:05:09.120+01:00\"\n"
                                 "  },\n"
                                 "  {\n"
                                 "    \"id\": \"0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d\",\n"
                                 "    \"path\": \"/x.jpg\",\n"
                                 "    \"width\": 0,\n"
                                 "    \"height\": 4294967295,\n"
                                 "    \"createdAt\": \"2025-01-31T14:05:09+00:00\"\n"
                                 "  }\n"
                                 "]";
    EXPECT_EQ(serialize_history(items), expected);
    EXPECT_EQ(serialize_history({}), "[]");
}

// The loaded items, written again, must give back the fixture's bytes, and loading the written
// file must give equal items.
TEST_F(HistoryFolder, WrittenFileMatchesTheLayoutAndReadsBack) {
    // The fixture is a file in the written layout; reading and rewriting it must give the same bytes.
    const std::string original = test_support::read_file(fixtures / "valid.json");
    const auto items = load_history(fixtures / "valid.json");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1], (HistoryItem{"0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d", "/home/ada/Pictures/Shot.png",
                                     640, 480, "2025-01-30T09:00:00+01:00"}));
    fs::create_directories(data_dir);
    ASSERT_TRUE(write_history(file, items));
    EXPECT_EQ(test_support::read_file(file), original);
    EXPECT_EQ(load_history(file), items);

    // An empty list writes "[]" in place of the valid file.
    ASSERT_TRUE(write_history(file, {}));
    EXPECT_EQ(test_support::read_file(file), "[]");
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(bad_copies().empty()) << "a valid file is replaced, not moved aside";
}

// --- Reading ----------------------------------------------------------------------------------

TEST(HistoryReader, AcceptsEveryEquivalentForm) {
    // These forms include the largest width and a createdAt of "x", so createdAt is read as any
    // string without checking its format.
    const auto items = load_history(fixtures / "tolerant.json");
    const std::vector<HistoryItem> expected{
        {"first", "/tmp/été.png", 4294967295, 0, "2025-01-31T14:05:09+01:00"},
        {"second", "/a \"quoted\" name.jpg", 3, 4, "2025-01-31T14:05:09.120500300-05:00"},
        {"third", "/p.png", 5, 6, "x"},
    };
    EXPECT_EQ(items, expected);
}

TEST(HistoryReader, EveryMalformedFileReadsAsEmpty) {
    // Each fixture is broken in one way. Any of them, a missing file, or a folder in the file's
    // place reads as an empty list rather than an error.
    const char* names[] = {
        "truncated.json",        "negative_width.json",  "width_as_text.json",      "width_as_float.json",
        "height_too_large.json", "duplicate_key.json",   "missing_created_at.json", "trailing_text.json",
        "two_arrays.json",       "object_not_list.json", "scalar_entry.json",       "array_entry_short.json",
        "array_entry_long.json", "id_as_null.json",      "path_as_object.json",     "byte_order_mark.json",
        "invalid_utf8.json",     "empty.json",           "no_such_file.json",
    };
    for (const char* name : names)
        EXPECT_TRUE(load_history(fixtures / name).empty()) << name;
    // A folder where the file should be.
    EXPECT_TRUE(load_history(fixtures).empty());
}

// --- Adding -----------------------------------------------------------------------------------

TEST_F(HistoryFolder, FirstAddCreatesTheFolderAndAOneEntryFile) {
    // Also creates data_dir, which the fixture never made.
    auto added = add_history_item(lock, data_dir, "/shots/Shot.png", 800, 600);
    ASSERT_TRUE(added) << app_error_text(added.error());
    EXPECT_EQ(added->path, "/shots/Shot.png");
    EXPECT_EQ(added->width, 800u);
    EXPECT_EQ(added->height, 600u);
    // The id must look like a random version-4 UUID: the third group starts with 4 and the fourth
    // with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(
        added->id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << added->id;
    // createdAt may carry no fraction or 3, 6 or 9 digits, and always a numeric offset.
    EXPECT_TRUE(std::regex_match(
        added->createdAt,
        std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d\d:\d\d)")))
        << added->createdAt;
    EXPECT_EQ(test_support::read_file(file), serialize_history({*added}));

    // The same file saved twice gives two entries with different ids, newest first.
    auto again = add_history_item(lock, data_dir, "/shots/Shot.png", 800, 600);
    ASSERT_TRUE(again);
    EXPECT_NE(again->id, added->id);
    // Newest first: the second add is at index 0.
    EXPECT_EQ(load_history(file), (std::vector<HistoryItem>{*again, *added}));
}

TEST_F(HistoryFolder, ARelativePathIsRecordedAgainstTheWorkingFolder) {
    // The relative path is made absolute against the working folder at the time of the add.
    auto added = add_history_item(lock, data_dir, "Relative Shots/Shot.png", 1, 1);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->path, (fs::current_path() / "Relative Shots/Shot.png").string());
    EXPECT_EQ(load_history(file).at(0).path, added->path);
}

TEST_F(HistoryFolder, PathTextReplacesInvalidUtf8) {
    // The lone high byte is not valid UTF-8, so the stored text must carry the three bytes of
    // U+FFFD in its place.
    auto added = add_history_item(lock, data_dir, fs::path("/shots/caf\xE9.png"), 1, 1);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->path, "/shots/caf\xEF\xBF\xBD.png");
    EXPECT_EQ(load_history(file).at(0).path, added->path);
}

// 499 old entries plus the new one make 500. With 500 or 600 old entries the oldest are dropped,
// so only 499 of them follow the new entry. install rewrites the file on each pass, so every case
// starts from its own list.
TEST_F(HistoryFolder, AddKeepsTheNewestFiveHundred) {
    struct Case {
        int before;
        std::size_t after;
    };
    for (const Case c : {Case{499, 500}, Case{500, 500}, Case{600, 500}}) {
        const auto old_items = numbered_items(c.before);
        install(serialize_history(old_items));
        auto added = add_history_item(lock, data_dir, "/new.png", 1, 1);
        ASSERT_TRUE(added);
        const auto items = load_history(file);
        ASSERT_EQ(items.size(), c.after) << c.before;
        EXPECT_EQ(items.front(), *added);
        // The rest is the old file's head, in order.
        EXPECT_TRUE(std::equal(items.begin() + 1, items.end(), old_items.begin())) << c.before;
    }
}

TEST_F(HistoryFolder, OtherMembersAreGoneAfterTheNextRewrite) {
    // An extra member is accepted when reading but not kept, so the next rewrite drops it.
    install(R"([{"id":"a","path":"/p.png","width":1,"height":2,"createdAt":"t","note":"dropped"}])");
    ASSERT_TRUE(add_history_item(lock, data_dir, "/q.png", 3, 4));
    const std::string text = test_support::read_file(file);
    EXPECT_EQ(text.find("note"), std::string::npos);
    EXPECT_EQ(load_history(file).at(1), (HistoryItem{"a", "/p.png", 1, 2, "t"}));
}

// Each fixture goes into a fresh folder, so exactly one copy is expected per case, holding the
// original bytes unchanged.
TEST_F(HistoryFolder, UnreadableFileIsMovedAsideBeforeItIsReplaced) {
    const char* names[] = {"truncated.json",          "negative_width.json", "duplicate_key.json",
                           "missing_created_at.json", "trailing_text.json",  "byte_order_mark.json"};
    for (const char* name : names) {
        fs::remove_all(data_dir);
        const std::string original = test_support::read_file(fixtures / name);
        install(original);
        auto added = add_history_item(lock, data_dir, "/new.png", 7, 8);
        ASSERT_TRUE(added) << name << ": " << app_error_text(added.error());
        EXPECT_EQ(load_history(file), std::vector<HistoryItem>{*added}) << name;
        const auto copies = bad_copies();
        ASSERT_EQ(copies.size(), 1u) << name;
        EXPECT_EQ(test_support::read_file(copies[0]), original) << name;
    }
}

TEST_F(HistoryFolder, FolderInTheFilesPlaceIsMovedAsideWithItsContent) {
    // A folder with content stands where the file should be. Reading treats it as unreadable, and
    // adding moves the whole folder aside.
    fs::create_directories(file);
    test_support::write_file(file / "keep.txt", "kept");
    EXPECT_TRUE(load_history(file).empty());
    auto added = add_history_item(lock, data_dir, "/new.png", 1, 2);
    ASSERT_TRUE(added) << app_error_text(added.error());
    EXPECT_EQ(load_history(file).size(), 1u);
    const auto copies = bad_copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(test_support::read_file(copies[0] / "keep.txt"), "kept");
}

TEST_F(HistoryFolder, FifoInTheFilesPlaceIsUnreadableAtOnceAndMovedAside) {
    fs::create_directories(data_dir);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // Opened as a file is, it would wait for a writer for ever.
    EXPECT_EQ(read_history_file(file).state, HistoryFileState::Unreadable);
    // The FIFO is moved aside as it is, still a FIFO, and a regular file takes its place.
    auto added = add_history_item(lock, data_dir, "/new.png", 1, 2);
    ASSERT_TRUE(added) << app_error_text(added.error());
    EXPECT_EQ(load_history(file), std::vector<HistoryItem>{*added});
    const auto copies = bad_copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(fs::is_fifo(copies[0]));
}

// write_history alone moves a bad file aside, with no call to add_history_item.
TEST_F(HistoryFolder, RewritesOfUnreadableFilesNeverOverwriteEarlierCopies) {
    // Several bad files within the same second each keep their own copy.
    for (int i = 0; i < 3; ++i) {
        install(fmt::format("broken {}", i));
        ASSERT_TRUE(write_history(file, {}));
    }
    std::set<std::string> contents;
    for (const auto& copy : bad_copies())
        contents.insert(test_support::read_file(copy));
    // Compared as a set because directory iteration order is unspecified.
    EXPECT_EQ(contents, (std::set<std::string>{"broken 0", "broken 1", "broken 2"}));
    EXPECT_EQ(test_support::read_file(file), "[]");
}

TEST_F(HistoryFolder, ConcurrentAddsLoseNoEntry) {
    constexpr int threads = 64;
    std::vector<std::jthread> workers;
    // Pre-filled with failures, so a slot whose thread never wrote it reads as an error.
    std::vector<Result<HistoryItem>> results(threads, fail("not run"));
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&, i] {
            results[i] = add_history_item(lock, data_dir, fmt::format("/shots/{}.png", i), i + 1, i + 1);
        });
    // Destroying the jthreads joins them, so every result is written before it is read.
    workers.clear();
    std::set<std::string> expected_ids;
    for (const auto& r : results) {
        ASSERT_TRUE(r) << app_error_text(r.error());
        expected_ids.insert(r->id);
    }
    std::set<std::string> ids;
    for (const auto& entry : load_history(file))
        ids.insert(entry.id);
    EXPECT_EQ(ids, expected_ids);
    // Matching both the set and the count also rules out duplicated entries.
    EXPECT_EQ(load_history(file).size(), static_cast<std::size_t>(threads));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(HistoryFolder, ProgramsSharingTheDataFolderLoseNoEntry) {
    // Each program has a HistoryLock of its own; only the folder's lock is shared between them.
    // The lock is taken on a file opened anew each time, so threads stand for processes here.
    constexpr int programs = 4, adds = 40;
    std::atomic<int> failed{0};
    // The latch holds the four workers until each has made its own lock, so their adds overlap.
    std::latch start(programs);
    {
        // Leaving this block destroys the jthreads, which joins them before the checks.
        std::vector<std::jthread> workers;
        for (int p = 0; p < programs; ++p)
            workers.emplace_back([&, p] {
                HistoryLock own;
                start.arrive_and_wait();
                for (int n = 0; n < adds; ++n)
                    if (!add_history_item(own, data_dir, fmt::format("/shots/{}-{}.png", p, n), 1, 1))
                        ++failed;
            });
    }
    EXPECT_EQ(failed, 0);
    std::set<std::string> paths;
    for (const auto& entry : load_history(file))
        paths.insert(entry.path);
    // 4 × 40 adds give 160 distinct paths, and all must be present.
    EXPECT_EQ(paths.size(), static_cast<std::size_t>(programs * adds));
}

TEST_F(HistoryFolder, PoisonedLockRefusesWithoutTouchingTheFile) {
    try {
        auto guard = lock.lock();
        ASSERT_TRUE(guard);
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    // The refusal comes before any folder is made, so data_dir must still be absent afterwards.
    auto added = add_history_item(lock, data_dir, "/new.png", 1, 1);
    ASSERT_FALSE(added);
    // A plain message error, unlike the Io kind returned for failed file operations.
    EXPECT_EQ(added.error().kind(), AppError::Kind::Message);
    EXPECT_EQ(app_error_text(added.error()), "History lock poisoned");
    EXPECT_FALSE(fs::exists(data_dir));
}

TEST_F(HistoryFolder, FailedWriteLeavesTheOldList) {
    const auto old_items = numbered_items(3);
    install(serialize_history(old_items));
    // A file-size limit makes the write of a long list fail part-way with EFBIG.
    auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    // The earlier limit is kept so it can be restored right after the two writes, before any
    // assertion can end the test.
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    rlimit limited = previous;
    limited.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    auto written = write_history(file, numbered_items(100));
    // A 5000-character path alone makes the new file exceed the 4096-byte limit.
    auto added = add_history_item(lock, data_dir, std::string(5000, 'x'), 1, 1);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previous_handler);

    ASSERT_FALSE(written);
    EXPECT_EQ(app_error_text(written.error()), "File too large (os error 27)");
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().kind(), AppError::Kind::Io);
    // After both failures the installed list is intact and no temporary file remains.
    EXPECT_EQ(load_history(file), old_items);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(HistoryFolder, FolderFailuresCarryTheSystemText) {
    fs::create_directories(root / "data");
    // app.glintra is a regular file, so data_dir cannot be made a folder.
    test_support::write_file(root / "data" / "app.glintra", "a file");
    struct Case {
        fs::path dir;
        const char* text;
    };
    // The two cases differ in the system text: data_dir itself collides with the file, while a
    // path below it runs through the file. history_images_dir goes one level below the folder it
    // is given, so it fails the same way in both.
    const Case cases[] = {
        {data_dir, "File exists (os error 17)"},
        {data_dir / "deeper", "Not a directory (os error 20)"},
    };
    for (const Case& c : cases) {
        auto path = history_file_path(c.dir);
        ASSERT_FALSE(path) << c.dir;
        EXPECT_EQ(path.error().kind(), AppError::Kind::Io);
        EXPECT_EQ(app_error_text(path.error()), c.text);
        auto images = history_images_dir(c.dir);
        ASSERT_FALSE(images);
        EXPECT_EQ(app_error_text(images.error()), "Not a directory (os error 20)");
        // add_history_item passes the folder error on with the same text.
        auto added = add_history_item(lock, c.dir, "/x.png", 1, 1);
        ASSERT_FALSE(added);
        EXPECT_EQ(app_error_text(added.error()), c.text);
    }
}

TEST_F(HistoryFolder, PathsAreCreatedWithTheirParents) {
    // Creates data_dir but leaves history.json to the first write.
    auto path = history_file_path(data_dir);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, file);
    EXPECT_TRUE(fs::is_directory(data_dir));
    EXPECT_FALSE(fs::exists(file)) << "the file itself is made by the first write";
    auto images = history_images_dir(data_dir);
    ASSERT_TRUE(images);
    // The images folder is data_dir/history, created with its parents; a second call succeeds on
    // the existing folder.
    EXPECT_EQ(*images, data_dir / "history");
    EXPECT_TRUE(fs::is_directory(*images));
    // Asking again is fine.
    EXPECT_TRUE(history_images_dir(data_dir));
}

// --- Looking up -------------------------------------------------------------------------------

TEST_F(HistoryFolder, FindMatchesTheIdByteForByte) {
    // Two entries share the id abc-1, and the first of them, width 2, must be found.
    install(serialize_history({item("ABC-1", 1), item("abc-1", 2), item("abc-1", 3)}));
    struct Case {
        const char* id;
        std::optional<std::uint32_t> width; // of the entry found
    };
    // Matching is exact: no case folding, no prefix match, and an empty id finds nothing.
    const Case cases[] = {
        {"abc-1", 2}, {"ABC-1", 1}, {"Abc-1", std::nullopt}, {"abc-", std::nullopt}, {"", std::nullopt}};
    for (const Case& c : cases) {
        auto found = find_history_item(data_dir, c.id);
        if (c.width) {
            ASSERT_TRUE(found) << c.id;
            EXPECT_EQ(found->width, *c.width) << c.id;
        } else {
            ASSERT_FALSE(found) << c.id;
            EXPECT_EQ(app_error_text(found.error()), "History item not found") << c.id;
        }
    }
}

TEST_F(HistoryFolder, FindInAnUnreadableFileFindsNothing) {
    install(test_support::read_file(fixtures / "truncated.json"));
    // A lookup in a file that cannot be read reports not found rather than a read error.
    auto found = find_history_item(data_dir, "3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e");
    ASSERT_FALSE(found);
    EXPECT_EQ(app_error_text(found.error()), "History item not found");
    EXPECT_TRUE(bad_copies().empty()) << "a lookup never moves the file";
}
