/*
 * Tests how the scheme handler and the shared-pixels handler answer paths for frames, pins and
 * history files. SetUp fills a CaptureState with one frame and one pin, and writes history files
 * plus a named pipe into a temporary folder. get() pairs that state with a lookup from history ids
 * to paths and asks handle_scheme_request. The shared-pixels tests then hold
 * handle_shared_pixels_request to the scheme's answers for every pixel path, and check that it
 * hands out the stored memory itself rather than a copy.
 */
#include "app/scheme.h"
#include "rgba_test_support.h"
#include "test_support.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glintra {
namespace {

// Bodies are compared as strings so that a failing check prints readable text, including the error
// messages.
std::string text_of(const shell::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

class SchemeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CapturedFrame frame;
        // A 2 × 1 RGBA image is 2 × 1 × 4 = 8 bytes, which is exactly the body expected for
        // "/frame/overlay-0".
        frame.image = shared(RgbaBuffer{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}});
        (**state_.frames.lock())["overlay-0"] = frame;
        (**state_.pins.lock())["pin-abc"] = shared(RgbaBuffer{1, 1, {9, 9, 9, 9}});
        test_support::write_file(dir_ / "a.png", "PNGDATA");
        test_support::write_file(dir_ / "b.JPG", "JPGDATA");
        test_support::write_file(dir_ / "c.jpeg", "JPEGDATA");
        // A FIFO with an image extension: opening it for reading would wait for a writer, so the
        // handler must reject it before reading.
        ASSERT_EQ(::mkfifo((dir_ / "pipe.png").c_str(), 0600), 0);
    }

    shell::SchemeResponse get(std::string_view path) {
        // Each id maps to one prepared case; any other id, including the empty one from "/hist/",
        // fails with the lookup's own text, and that text becomes the 404 body.
        HistoryLookup find = [this](std::string_view id) -> Result<HistoryItem> {
            if (id == "png")
                return HistoryItem{"png", (dir_ / "a.png").string(), 1, 1, ""};
            if (id == "upper")
                return HistoryItem{"upper", (dir_ / "b.JPG").string(), 1, 1, ""};
            if (id == "jpeg")
                return HistoryItem{"jpeg", (dir_ / "c.jpeg").string(), 1, 1, ""};
            // "deleted.png" is never written, so the OS error text for a missing file passes
            // through as the body.
            if (id == "gone")
                return HistoryItem{"gone", (dir_ / "deleted.png").string(), 1, 1, ""};
            // A hand-edited history may name anything.
            if (id == "folder")
                return HistoryItem{"folder", dir_.string(), 1, 1, ""};
            if (id == "pipe")
                return HistoryItem{"pipe", (dir_ / "pipe.png").string(), 1, 1, ""};
            return fail("History item not found");
        };
        return handle_scheme_request(state_, find, path);
    }

    // folder_ must be declared before dir_, because members are initialised in declaration order
    // and dir_ reads folder_.path().
    test_support::TempFolder folder_{"gln-scheme"};
    const std::filesystem::path dir_ = folder_.path();
    CaptureState state_;
};

TEST_F(SchemeTest, ServesFramesPinsAndHistoryFilesByPath) {
    // Leading slashes are tolerated, but an empty id segment, a percent-encoded id and a
    // differently cased prefix all miss. The content type follows the extension: "c.jpeg" is
    // served as image/jpeg, while "b.JPG" is served as image/png.
    struct Case {
        std::string path;
        int status;
        std::string body;
        std::string content_type;
    } cases[] = {
        {"/frame/overlay-0", 200, "\x01\x02\x03\x04\x05\x06\x07\x08", "application/octet-stream"},
        {"frame/overlay-0", 200, "\x01\x02\x03\x04\x05\x06\x07\x08", "application/octet-stream"},
        {"//frame/overlay-0", 200, "\x01\x02\x03\x04\x05\x06\x07\x08", "application/octet-stream"},
        {"/pin/pin-abc", 200, "\x09\x09\x09\x09", "application/octet-stream"},
        {"/hist/png", 200, "PNGDATA", "image/png"},
        {"/hist/upper", 200, "JPGDATA", "image/png"},
        {"/hist/jpeg", 200, "JPEGDATA", "image/jpeg"},
        {"/frame//overlay-0", 404, "no frame", ""},
        {"/frame/overlay%2D0", 404, "no frame", ""},
        {"/Frame/overlay-0", 404, "not found", ""},
        {"/frames/overlay-0", 404, "not found", ""},
        {"/", 404, "not found", ""},
        {"", 404, "not found", ""},
        {"/thumbnails/x", 404, "not found", ""},
        {"/pin/", 404, "no pin", ""},
        {"/hist/", 404, "History item not found", ""},
        {"/hist/gone", 404, "No such file or directory (os error 2)", ""},
        // Neither ends the program nor waits for a writer that never comes.
        {"/hist/folder", 404, "Is a directory (os error 21)", ""},
        {"/hist/pipe", 404, "Not a regular file", ""},
    };
    for (const auto& c : cases) {
        auto response = get(c.path);
        EXPECT_EQ(response.status, c.status) << c.path;
        EXPECT_EQ(text_of(response.body), c.body) << c.path;
        if (c.status == 200) {
            EXPECT_EQ(response.headers["Content-Type"], c.content_type) << c.path;
            EXPECT_EQ(response.headers["Access-Control-Allow-Origin"], "*");
            EXPECT_EQ(response.headers["Cache-Control"], "no-store");
        } else {
            // Failures carry only a text body, so a missing header map marks the error path.
            EXPECT_TRUE(response.headers.empty()) << c.path;
        }
    }
}

// The shared-memory way must give the page exactly what the scheme gives for every pixel path.
TEST_F(SchemeTest, SharedPixelsAnswerAsTheSchemeDoes) {
    for (const char* path : {"/frame/overlay-0", "frame/overlay-0", "//frame/overlay-0", "/pin/pin-abc",
                             "/frame//overlay-0", "/frame/overlay-1", "/pin/", "/pin/pin-abcd"}) {
        const auto scheme = get(path);
        // Unknown ids and trailing characters, as in "/pin/pin-abcd", must give the same 404
        // status and text as the scheme does.
        const auto shared = handle_shared_pixels_request(state_, path);
        EXPECT_EQ(shared.status, scheme.status) << path;
        EXPECT_EQ(shared.headers, scheme.headers) << path;
        if (shared.status == 200) {
            ASSERT_TRUE(shared.memory) << path;
            const auto bytes = shared.memory->bytes();
            EXPECT_EQ(shell::Bytes(bytes.begin(), bytes.end()), scheme.body) << path;
            // On success the pixels travel only through the shared memory, never duplicated in the
            // body.
            EXPECT_TRUE(shared.body.empty()) << path;
        } else {
            EXPECT_FALSE(shared.memory) << path;
            EXPECT_EQ(text_of(shared.body), text_of(scheme.body)) << path;
        }
    }
    // History files and unknown paths stay with the scheme.
    for (const char* path : {"/hist/png", "/thumbnails/x", "/"}) {
        EXPECT_EQ(handle_shared_pixels_request(state_, path).status, 404) << path;
    }
}

// The page gets the very memory the frame or pin keeps, and may still be reading it when the
// capture ends or the pin closes: what it holds must stay readable and unchanged.
TEST_F(SchemeTest, SharedPixelsAreTheStoredMemoryAndOutliveTheirImage) {
    struct Case {
        const char* path;
        std::function<std::shared_ptr<const shell::SharedMemory>()> stored;
        std::function<void()> drop;
        shell::Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"/frame/overlay-0",
         [&] { return (*state_.frames.lock())->at("overlay-0").image.memory; },
         [&] { (*state_.frames.lock())->clear(); },
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"/pin/pin-abc",
         [&] { return (*state_.pins.lock())->at("pin-abc").memory; },
         [&] { (*state_.pins.lock())->erase("pin-abc"); },
         {9, 9, 9, 9}},
    };
    for (const auto& c : cases) {
        // Holding this shared_ptr is what keeps the bytes alive after the image behind it is
        // dropped.
        auto held = handle_shared_pixels_request(state_, c.path).memory;
        ASSERT_TRUE(held) << c.path;
        // Pointer equality proves the response shares the stored memory rather than a copy of it.
        EXPECT_EQ(held.get(), c.stored().get()) << c.path << ": handed out without a copy";
        c.drop();
        // Once the entry is dropped, new requests miss, yet the held memory below must still read
        // the original bytes.
        EXPECT_EQ(handle_shared_pixels_request(state_, c.path).status, 404) << c.path;
        const auto bytes = held->bytes();
        EXPECT_EQ(shell::Bytes(bytes.begin(), bytes.end()), c.bytes) << c.path;
    }
}

TEST_F(SchemeTest, AFrameIsGoneOnceTheCaptureEnds) {
    (*state_.frames.lock())->clear();
    auto response = get("/frame/overlay-0");
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(text_of(response.body), "no frame");
}

TEST_F(SchemeTest, APoisonedLockAnswersLock) {
    // The guard is destroyed while the exception unwinds, which the test expects to leave the pins
    // lock poisoned.
    try {
        auto guard = state_.pins.lock();
        throw std::runtime_error("pin thread died");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(text_of(get("/pin/pin-abc").body), "lock");
    EXPECT_EQ(text_of(handle_shared_pixels_request(state_, "/pin/pin-abc").body), "lock");
    // Only the pins lock was poisoned, so frames must still be served normally.
    EXPECT_EQ(get("/frame/overlay-0").status, 200) << "the frames lock is another lock";
}

} // namespace
} // namespace glintra
