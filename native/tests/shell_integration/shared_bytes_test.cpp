// Bodies handed to the page through shared memory: the shell's helper in the web process answers the
// page's plain fetch of a registered address with the Response the scheme would give.
#include "harness.h"

#include "shell/shared_bytes.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <glib.h>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace shell_test {
namespace {

using shell::App;
using shell::Bytes;

// Seven megabytes and a bit that no shifted or truncated copy matches: the helper copies them in
// several parts, the last one shorter and not a whole number of pages.
Bytes big_body() {
    Bytes bytes(7 * 1024 * 1024 + 4101);
    std::uint32_t state = 12345;
    for (auto& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(state >> 16);
    }
    return bytes;
}

std::string sha256(const Bytes& bytes) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, bytes.data(), bytes.size());
    std::string hex = g_checksum_get_string(checksum);
    g_checksum_free(checksum);
    return hex;
}

// What the page learns of one answer, fetched plainly, with a query (which only the scheme answers)
// and by POST (likewise).
const char* page_script = R"js(
async function describe(address, init) {
  try {
    const r = await fetch(address, init);
    const bytes = await r.arrayBuffer();
    // A body is read once, whichever way it came.
    const again = await r.arrayBuffer().then(() => "read again", (e) => e.name);
    const digest = await crypto.subtle.digest("SHA-256", bytes);
    return {
      status: r.status,
      headers: [...r.headers],
      length: bytes.byteLength,
      sha256: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join(""),
      text: r.ok ? "" : new TextDecoder().decode(bytes),
      used: [r.bodyUsed, again],
    };
  } catch (e) {
    return { error: String(e) };
  }
}
(async () => {
  const out = {};
  for (const path of ["big/data", "big/empty", "big/missing", "big/broken", "other/data"]) {
    const address = "work://localhost/" + path;
    out[path] = {
      fast: await describe(address),
      get: await describe(address, { method: "get" }),
      query: await describe(address + "?plain"),
      post: await describe(address, { method: "POST", body: "x" }),
    };
  }
  report({ label: S.label, answers: out });
})();
)js";

TEST_F(ShellTest, RegisteredAddressesComeThroughSharedMemoryWithTheSchemesAnswer) {
    setenv("SHELL_WEB_EXTENSIONS_DIR", SHELL_WEBEXT_DIR, 1);
    const Bytes data = big_body();

    // One table for both ways, so the page must not be able to tell them apart.
    struct Answer {
        int status;
        std::map<std::string, std::string> headers;
        Bytes body;
    };
    const std::map<std::string, Answer> answers = {
        {"/big/data",
         {200, {{"Content-Type", "application/octet-stream"}, {"Cache-Control", "no-store"}}, data}},
        {"/big/empty", {200, {{"Content-Type", "application/octet-stream"}}, {}}},
        {"/big/missing", {404, {}, Bytes{'n', 'o', ' ', 'd', 'a', 't', 'a'}}},
        {"/other/data", {200, {{"Content-Type", "text/plain"}}, Bytes{'o', 'k'}}},
    };
    std::mutex mutex;
    std::vector<std::string> scheme_calls;   // "GET /big/data"
    std::multiset<std::string> shared_calls; // "main /big/data"
    shell::SharedMemoryPool pool(1);
    builder.scheme(
        "work", [&](shell::SchemeRequest request, std::shared_ptr<shell::SchemeResponder> responder) {
            {
                std::lock_guard lock(mutex);
                scheme_calls.push_back(request.method + " " + request.path);
            }
            auto answer = answers.find(request.path);
            if (request.path == "/big/broken")
                return responder->respond({500, {}, Bytes{'b', 'o', 'o', 'm'}});
            if (answer == answers.end())
                return responder->respond({404, {}, {}});
            responder->respond({answer->second.status, answer->second.headers, answer->second.body});
        });
    shell::serve_shared_bytes("work", "big/", [&](const shell::SharedBytesRequest& request) {
        {
            std::lock_guard lock(mutex);
            shared_calls.insert(request.label + " " + request.path);
        }
        if (request.path == "/big/broken")
            throw std::runtime_error("boom");
        auto answer = answers.find(request.path);
        if (answer == answers.end())
            return shell::SharedBytesResponse{404, {}, nullptr, {}};
        const Answer& a = answer->second;
        if (a.status != 200)
            return shell::SharedBytesResponse{a.status, a.headers, nullptr, a.body};
        // From a pool, as frames come: the web process gets a read-only descriptor of the file.
        auto memory = pool.make(a.body.size(),
                                [&](std::span<std::uint8_t> out) { std::ranges::copy(a.body, out.begin()); });
        if (!memory)
            throw std::runtime_error(memory.error().text);
        return shell::SharedBytesResponse{a.status, a.headers, *memory, {}};
    });
    on_report = [&](const Json&) {
        if (reports.size() == 1)
            open("second", "fast.html"); // related to the first window's view: it shares its web process
        else
            App::get().exit(0);
    };

    ASSERT_EQ(run(config(scripted_page("fast", page_script)), [](App&) { open("main", "fast.html"); }), 0);
    ASSERT_EQ(reports.size(), 2u);

    const Json expected_data = {
        {"status", 200},
        {"headers", Json::array({Json::array({"cache-control", "no-store"}),
                                 Json::array({"content-type", "application/octet-stream"})})},
        {"length", data.size()},
        {"sha256", sha256(data)},
        {"text", ""},
        {"used", {true, "TypeError"}}};
    for (const Json& report : reports) {
        const std::string label = report["label"];
        const Json& answers_seen = report["answers"];
        EXPECT_EQ(answers_seen["big/data"]["fast"], expected_data) << label;
        EXPECT_EQ(answers_seen["big/missing"]["fast"]["status"], 404) << label;
        EXPECT_EQ(answers_seen["big/missing"]["fast"]["text"], "no data") << label;
        EXPECT_EQ(answers_seen["big/empty"]["fast"]["length"], 0) << label;
        // A provider that fails gives a server error with the runtime's text, as a failing scheme does.
        EXPECT_EQ(answers_seen["big/broken"]["fast"]["status"], 500) << label;
        EXPECT_EQ(answers_seen["big/broken"]["fast"]["text"], "task panicked: boom") << label;
        for (const char* path : {"big/data", "big/empty", "big/missing", "other/data"}) {
            const Json& seen = answers_seen[path];
            EXPECT_EQ(seen["fast"], seen["query"])
                << label << " " << path << ": shared and scheme answers differ";
            EXPECT_EQ(seen["fast"], seen["get"]) << label << " " << path;
            EXPECT_EQ(seen["fast"], seen["post"]) << label << " " << path;
        }
    }

    // Every plain GET of a registered address went the shared way, from both windows, and nothing
    // else did; the scheme saw only the rest.
    std::multiset<std::string> expected_shared;
    for (const char* label : {"main", "second"})
        for (const char* path : {"/big/data", "/big/empty", "/big/missing", "/big/broken"})
            for (int twice = 0; twice < 2; ++twice) // plain, and with the GET option
                expected_shared.insert(std::string(label) + " " + path);
    EXPECT_EQ(shared_calls, expected_shared);
    const auto count = [&](const std::string& call) { return std::ranges::count(scheme_calls, call); };
    EXPECT_EQ(count("GET /big/data"), 2) << "the scheme answers only the queried fetch, once per window";
    EXPECT_EQ(count("POST /big/data"), 2);
    EXPECT_EQ(count("GET /other/data"), 6) << "an address never registered stays on the scheme";
}

TEST(SharedMemoryTest, HoldsASealedCopyThatOutlivesItsOwner) {
    const Bytes bytes = {1, 2, 3, 250, 0, 7};
    auto memory = shell::SharedMemory::copy_of(bytes);
    ASSERT_TRUE(memory) << memory.error().text;
    EXPECT_EQ(Bytes((*memory)->bytes().begin(), (*memory)->bytes().end()), bytes);

    // Nobody can change the bytes any more, this process included.
    const int fd = (*memory)->fd();
    EXPECT_EQ(write(fd, "x", 1), -1);
    EXPECT_EQ(ftruncate(fd, 2), -1);
    EXPECT_EQ(mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);

    // A reader's own descriptor and mapping stay valid after the owner lets go.
    const int reader = dup(fd);
    void* mapped = mmap(nullptr, bytes.size(), PROT_READ, MAP_SHARED, reader, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    memory->reset();
    EXPECT_EQ(Bytes(static_cast<std::uint8_t*>(mapped), static_cast<std::uint8_t*>(mapped) + bytes.size()),
              bytes);
    munmap(mapped, bytes.size());
    close(reader);

    auto empty = shell::SharedMemory::copy_of({});
    ASSERT_TRUE(empty) << empty.error().text;
    EXPECT_EQ((*empty)->size(), 0u);
}

ino_t file_of(const std::shared_ptr<const shell::SharedMemory>& memory) {
    struct stat status {};
    EXPECT_EQ(fstat(memory->fd(), &status), 0);
    return status.st_ino;
}

// Memory of `size` bytes, each `value`.
std::shared_ptr<const shell::SharedMemory> filled(shell::SharedMemoryPool& pool, std::size_t size,
                                                  std::uint8_t value) {
    auto memory = pool.make(size, [&](std::span<std::uint8_t> out) { std::ranges::fill(out, value); });
    EXPECT_TRUE(memory) << memory.error().text;
    return memory ? *memory : nullptr;
}

bool all_equal(const std::shared_ptr<const shell::SharedMemory>& memory, std::uint8_t value) {
    return std::ranges::all_of(memory->bytes(), [&](std::uint8_t b) { return b == value; });
}

TEST(SharedMemoryPoolTest, WritesAFileAgainOnlyOnceEveryHolderLetGo) {
    constexpr std::size_t size = 3 * 4096 + 8;
    shell::SharedMemoryPool pool(4);
    auto frame = filled(pool, size, 1);
    auto page = frame; // a second holder, as a page's pending answer holds a frame
    const ino_t first = file_of(frame);

    // While anybody holds it, the next memory of the same size is another file and the held bytes stay.
    frame.reset();
    auto next = filled(pool, size, 2);
    EXPECT_NE(file_of(next), first);
    EXPECT_TRUE(all_equal(page, 1));
    EXPECT_EQ(pool.idle_count(), 0u);

    // Once the last holder lets go the file is idle, and the next request of its size writes it again;
    // a request of another size never takes it.
    page.reset();
    EXPECT_EQ(pool.idle_count(), 1u);
    auto other_size = filled(pool, size - 4, 3);
    EXPECT_NE(file_of(other_size), first);
    auto again = filled(pool, size, 4);
    EXPECT_EQ(file_of(again), first);
    EXPECT_TRUE(all_equal(again, 4));
    EXPECT_TRUE(all_equal(next, 2));
}

TEST(SharedMemoryPoolTest, HandsOutADescriptorThatNobodyCanWriteThrough) {
    constexpr std::size_t size = 8192;
    shell::SharedMemoryPool pool(1);
    auto memory = filled(pool, size, 7);
    const int fd = memory->fd();
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_EQ(write(fd, "x", 1), -1);
    EXPECT_EQ(ftruncate(fd, 2), -1);
    EXPECT_EQ(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);

    // Opening the file anew for writing, as a receiver could through /proc, gives no way in either.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int reopened = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (reopened >= 0) {
        EXPECT_EQ(pwrite(reopened, "x", 1, 0), -1);
        EXPECT_EQ(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, reopened, 0), MAP_FAILED);
        close(reopened);
    }

    // A private writable mapping is the receiver's own copy: nothing it writes reaches the file.
    void* own = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    ASSERT_NE(own, MAP_FAILED);
    static_cast<std::uint8_t*>(own)[0] = 99;
    munmap(own, size);
    EXPECT_TRUE(all_equal(memory, 7));
}

// A pool that binds its files to another writer, as a capture's files are bound to the X server: the
// binding writes through the descriptor it was given, for the file's whole life, while nobody else
// can map the file writable any more.
struct MappedWriter final : shell::SharedMemoryBinding {
    MappedWriter(int fd, std::size_t size, std::vector<int>& alive)
        : size(size), data(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)), alive(alive) {
        alive.push_back(fd);
    }
    ~MappedWriter() override {
        if (data != MAP_FAILED)
            munmap(data, size);
        alive.pop_back();
    }
    std::size_t size;
    void* data;
    std::vector<int>& alive;
};

TEST(SharedMemoryPoolTest, ABoundFileIsWrittenByItsBindingAndGoesBackUnpublished) {
    constexpr std::size_t size = 8192;
    std::vector<int> alive; // one entry per binding not yet dropped
    int binds = 0;
    shell::SharedMemoryPool pool(1,
                                 [&](int fd) -> shell::Result<std::unique_ptr<shell::SharedMemoryBinding>> {
                                     ++binds;
                                     auto writer = std::make_unique<MappedWriter>(fd, size, alive);
                                     if (writer->data == MAP_FAILED)
                                         return shell::fail("the binding could not map the file writable");
                                     return writer;
                                 });

    auto draft = pool.take(size);
    ASSERT_TRUE(draft) << draft.error().text;
    auto* writer = static_cast<MappedWriter*>(draft->binding());
    ASSERT_NE(writer, nullptr);
    std::memset(writer->data, 42, size);
    auto memory = std::move(*draft).publish();
    EXPECT_TRUE(all_equal(memory, 42)) << "the binding's writes are the file's bytes";
    EXPECT_EQ(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memory->fd(), 0), MAP_FAILED);
    const ino_t file = file_of(memory);
    memory.reset();

    // A draft dropped unpublished (a capture that failed) goes back as it is, bound.
    {
        auto dropped = pool.take(size);
        ASSERT_TRUE(dropped) << dropped.error().text;
    }
    auto again = pool.take(size);
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_EQ(binds, 1) << "a file is bound once";
    EXPECT_EQ(again->binding(), writer);
    auto republished = std::move(*again).publish();
    EXPECT_EQ(file_of(republished), file);

    // The binding goes with its file: an idle one when the pool lets go of it.
    republished.reset();
    EXPECT_EQ(alive.size(), 1u);
    pool.release_idle();
    EXPECT_TRUE(alive.empty());
}

TEST(SharedMemoryPoolTest, ABindingThatFailsFailsTheFile) {
    shell::SharedMemoryPool pool(1, [](int) -> shell::Result<std::unique_ptr<shell::SharedMemoryBinding>> {
        return shell::fail("the server refused the file");
    });
    auto draft = pool.take(4096);
    ASSERT_FALSE(draft);
    EXPECT_EQ(draft.error().text, "the server refused the file");
}

TEST(SharedMemoryPoolTest, KeepsNoMoreIdleFilesThanItsLimitAndItsMemoryOutlivesIt) {
    constexpr std::size_t size = 4096;
    auto pool = std::make_unique<shell::SharedMemoryPool>(2);
    std::vector<std::shared_ptr<const shell::SharedMemory>> held;
    for (std::uint8_t i = 0; i < 3; ++i)
        held.push_back(filled(*pool, size, i));
    held.clear();
    EXPECT_EQ(pool->idle_count(), 2u);
    pool->release_idle();
    EXPECT_EQ(pool->idle_count(), 0u);

    auto survivor = filled(*pool, size, 5);
    pool.reset();
    EXPECT_TRUE(all_equal(survivor, 5));
    survivor.reset(); // closes the file; the pool is gone
}

} // namespace
} // namespace shell_test
