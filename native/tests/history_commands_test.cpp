/*
 * Checks the commands built on the stored history list. list_history drops entries whose absolute
 * paths no longer exist and rewrites the file only when it dropped something. delete_history_item
 * removes the entry, then deletes its file only when that file is a real image. reveal_in_folder
 * and open_history_item hand a path to an injected Opener. The fixture gives each test a temporary
 * folder with a shots subfolder, writes and reads history.json through write_history and
 * load_history, and passes one HistoryLock to the commands. A poisoned lock makes listing and
 * deleting fail.
 */
#include "app/history_commands.h"
#include "test_support.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace glintra {
namespace {

namespace fs = std::filesystem;

class HistoryCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(dir_ / "shots"); }

    // With present false no file is written, so the entry points at a missing shot. Every item
    // shares the same size and createdAt.
    HistoryItem item(const std::string& id, const std::string& name, bool present) {
        const auto path = dir_ / "shots" / name;
        if (present)
            test_support::write_file(path, "\x89PNG\r\n\x1a\n");
        return HistoryItem{id, path.string(), 10, 20, "2025-01-31T14:05:09.123+01:00"};
    }
    // A fatal assertion here leaves only this helper, so the calling test goes on after a failed
    // write.
    void store(const std::vector<HistoryItem>& items) {
        ASSERT_TRUE(write_history(dir_ / "history.json", items));
    }
    std::vector<HistoryItem> stored() { return load_history(dir_ / "history.json"); }

    // Declared before dir_, whose initializer reads it, because members are built in declaration
    // order.
    test_support::TempFolder folder_{"history-commands"};
    const fs::path dir_ = folder_.path();
    HistoryLock lock_;
};

// b's file was never written, so listing drops it and the file then holds only a and c. The
// history_json check pins the compact output: keys in the order id, path, width, height,
// createdAt, with no whitespace.
TEST_F(HistoryCommandsTest, ListingDropsEntriesWhoseFilesAreGoneAndRewritesTheFile) {
    auto a = item("a", "a.png", true), b = item("b", "b.png", false), c = item("c", "c.png", true);
    store({a, b, c});
    auto listed = list_history(lock_, dir_);
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, (std::vector<HistoryItem>{a, c}));
    EXPECT_EQ(stored(), (std::vector<HistoryItem>{a, c}));
    EXPECT_EQ(history_json({a}),
              R"([{"id":"a","path":")" + a.path +
                  R"(","width":10,"height":20,"createdAt":"2025-01-31T14:05:09.123+01:00"}])");

    // The file now holds only b, whose image is absent.
    store({b});
    EXPECT_TRUE(list_history(lock_, dir_)->empty());
    EXPECT_TRUE(stored().empty()) << "a history of vanished files becomes an empty array";
}

TEST_F(HistoryCommandsTest, ListingKeepsAnEntryWhosePathIsNotAbsolute) {
    // Written by an older version into a save folder relative to its working folder: whether the
    // file is there cannot be told from here, so the entry is neither dropped nor rewritten away.
    auto a = item("a", "a.png", true);
    const HistoryItem relative{"r", "Relative Shots/shot.png", 10, 20, "2025-01-31T14:05:09.123+01:00"};
    // The tilde is not expanded, so this path counts as relative and is kept like the other one.
    const HistoryItem home{"h", "~/Shots/shot.png", 10, 20, "2025-01-31T14:05:09.123+01:00"};
    store({relative, a, home});
    EXPECT_EQ(*list_history(lock_, dir_), (std::vector<HistoryItem>{relative, a, home}));
    EXPECT_EQ(stored(), (std::vector<HistoryItem>{relative, a, home}));
}

TEST_F(HistoryCommandsTest, ListingAndDeletingChangeNothingLeaveTheFileAsItWas) {
    auto a = item("a", "a.png", true);
    // A layout of the user's own: any rewrite would change the bytes.
    const std::string text = "[[\"a\", \"" + a.path + "\", 10, 20, \"2025-01-31T14:05:09.123+01:00\"]]";
    std::ofstream(dir_ / "history.json") << text;
    // Reads the whole file, so the check compares exact bytes.
    const auto bytes = [&] {
        std::stringstream read;
        read << std::ifstream(dir_ / "history.json").rdbuf();
        return read.str();
    };
    EXPECT_EQ(*list_history(lock_, dir_), std::vector<HistoryItem>{a});
    // An unknown id finds no entry, and listing found nothing to drop, so neither call may write.
    ASSERT_TRUE(delete_history_item(lock_, dir_, "nobody"));
    EXPECT_EQ(bytes(), text);
    // With no file at all, nothing is created either.
    fs::remove(dir_ / "history.json");
    EXPECT_TRUE(list_history(lock_, dir_)->empty());
    ASSERT_TRUE(delete_history_item(lock_, dir_, "nobody"));
    EXPECT_FALSE(fs::exists(dir_ / "history.json"));
}

// The image check goes by content, not by name. The extensionless shot and photo.dat are deleted,
// while a .png holding text and an empty .JPEG are kept. Each refusal still removes the entry and
// reports the path followed by the reason.
TEST_F(HistoryCommandsTest, DeletingRemovesOnlyImageFilesAndTellsWhyAnythingElseIsKept) {
    const auto shots = dir_ / "shots";
    const auto write = [](const fs::path& path, std::string_view bytes) { std::ofstream(path) << bytes; };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* refusal; // none: the file is deleted
    };
    const Case cases[] = {
        {"shot", [&](const fs::path& p) { write(p, "\x89PNG\r\n\x1a\n...."); }, nullptr},
        {"photo.dat", [&](const fs::path& p) { write(p, "\xff\xd8\xff\xe0"); }, nullptr},
        {"broken.JPEG", [&](const fs::path& p) { write(p, ""); }, "is not a PNG or JPEG image"},
        {"notes.txt", [&](const fs::path& p) { write(p, "my notes"); }, "is not a PNG or JPEG image"},
        {"passwd-copy.png", [&](const fs::path& p) { write(p, "root:x:0:0:root:/root:/bin/bash\n"); },
         "is not a PNG or JPEG image"},
        {"album", [](const fs::path& p) { fs::create_directory(p); }, "is a folder"},
        {"album.png", [](const fs::path& p) { fs::create_directories(p / "inside.png"); }, "is a folder"},
        {"link.png",
         [&](const fs::path& p) {
             // The target is a valid image, so the refusal comes from the link itself. The target
             // must survive, as checked after the loop.
             write(shots / "target.png", "\x89PNG\r\n\x1a\n");
             fs::create_symlink(shots / "target.png", p);
         },
         "is a link"},
        {"pipe.png", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = shots / c.name;
        c.make(path);
        // The list is stored again on each pass, so every case starts with one entry whose id is
        // x.
        store({HistoryItem{"x", path.string(), 1, 1, "2025-01-31T14:05:09+01:00"}});
        auto deleted = delete_history_item(lock_, dir_, "x");
        // The entry goes either way.
        EXPECT_TRUE(stored().empty());
        if (!c.refusal) {
            EXPECT_TRUE(deleted) << app_error_text(deleted.error());
            // symlink_status looks at the path itself, so a link is not followed to its target.
            EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
            continue;
        }
        ASSERT_FALSE(deleted);
        EXPECT_EQ(app_error_text(deleted.error()),
                  "Removed from the history, but the file was kept: " + path.string() + " " + c.refusal);
        EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
    }
    EXPECT_TRUE(fs::exists(shots / "target.png"));
    // A folder named like an image is kept whole, with its content.
    EXPECT_TRUE(fs::exists(shots / "album.png" / "inside.png"));
}

TEST_F(HistoryCommandsTest, DeletingAnEntryWithARelativePathKeepsTheFileOfTheWorkingFolder) {
    // The tests run in their own folder: a file there under the entry's name is what a deletion by
    // the relative path would hit.
    const test_support::TempFolder working{"history-commands-working"};
    const fs::path before = fs::current_path();
    fs::current_path(working.path());
    test_support::write_file("relative.png", "\x89PNG\r\n\x1a\n....");
    store({HistoryItem{"r", "relative.png", 1, 1, "2025-01-31T14:05:09+01:00"}});
    auto deleted = delete_history_item(lock_, dir_, "r");
    // Checked before the working folder is restored, since the relative name resolves against the
    // current folder.
    const bool kept = fs::exists("relative.png");
    // Restored before any assertion can end the test, so a failure does not leave the process
    // inside a folder that is removed with working.
    fs::current_path(before);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(app_error_text(deleted.error()),
              "Removed from the history, but the file was kept: relative.png is not a full path");
    EXPECT_TRUE(kept);
    EXPECT_TRUE(stored().empty());
}

TEST_F(HistoryCommandsTest, DeletingRemovesTheEntryAndThenItsFile) {
    // b and c both point at shared.png.
    auto a = item("a", "a.png", true), b = item("b", "shared.png", true), c = item("c", "shared.png", true);
    store({a, b, c});

    ASSERT_TRUE(delete_history_item(lock_, dir_, "nobody"));
    EXPECT_EQ(stored().size(), 3u) << "an unknown id changes nothing";

    // Deleting b removes shared.png, but c stays in the file because only the matching entry is
    // removed.
    ASSERT_TRUE(delete_history_item(lock_, dir_, "b"));
    EXPECT_EQ(stored(), (std::vector<HistoryItem>{a, c}));
    EXPECT_FALSE(fs::exists(b.path));
    // The other entry of the same file goes at the next listing.
    EXPECT_EQ(*list_history(lock_, dir_), (std::vector<HistoryItem>{a}));

    // The file is removed directly, so the next deletion finds it already gone.
    fs::remove(a.path);
    EXPECT_TRUE(delete_history_item(lock_, dir_, "a")) << "a file already gone is no error";
    EXPECT_TRUE(stored().empty());
}

// Reveal must pass the image's folder and open must pass the image itself. The recording Opener
// shows both paths without launching anything.
TEST_F(HistoryCommandsTest, RevealOpensTheFolderAndOpenOpensTheFile) {
    auto a = item("a", "a.png", true);
    store({a});
    std::vector<std::string> opened;
    Opener record = [&](const std::string& path) -> Result<void> {
        opened.push_back(path);
        return {};
    };
    ASSERT_TRUE(reveal_in_folder(dir_, "a", record));
    ASSERT_TRUE(open_history_item(dir_, "a", record));
    EXPECT_EQ(opened, (std::vector<std::string>{(dir_ / "shots").string(), a.path}));
    EXPECT_EQ(app_error_text(open_history_item(dir_, "zzz", record).error()), "History item not found");
}

TEST_F(HistoryCommandsTest, APoisonedLockRefusesListingAndDeleting) {
    try {
        // Leaving the guard by an exception is what poisons the lock here. Afterwards both
        // commands refuse with the same message.
        auto guard = lock_.lock();
        throw std::runtime_error("died");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(app_error_text(list_history(lock_, dir_).error()), "History lock poisoned");
    EXPECT_EQ(app_error_text(delete_history_item(lock_, dir_, "a").error()), "History lock poisoned");
}

} // namespace
} // namespace glintra
