#pragma once
// Big response bodies handed to the page through shared memory instead of a custom scheme.
//
// WebKit reads a scheme's answer in small chunks, one message between processes each, which makes
// megabytes slow. For addresses registered here, the shell's script side answers the page's plain
// GET itself: a helper in the web process asks the program, receives a sealed memory file and copies
// it into the page's memory in one go. The page sees the same Response (status, headers, body) the
// scheme would have given; every other address still goes to the scheme.
#include "shell/error.h"
#include "shell/ipc.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>

namespace shell {

// Bytes in a sealed memory file: once made they can never change, grow or shrink, so the file may
// be handed to another process, which maps it read-only; that mapping stays valid after this side
// lets go of it. Immutable, so any thread may read it.
class SharedMemory {
  public:
    // A memory file of `size` bytes that `fill` writes once (for instance a converter writing its
    // output straight in), then sealed. `name` shows in /proc/<pid>/fd. Any thread.
    static Result<std::shared_ptr<const SharedMemory>>
    make(std::size_t size, const std::function<void(std::span<std::uint8_t>)>& fill,
         const char* name = "shell-shared-bytes");
    // A sealed copy of `bytes`. Any thread.
    static Result<std::shared_ptr<const SharedMemory>> copy_of(std::span<const std::uint8_t> bytes,
                                                               const char* name = "shell-shared-bytes");

    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    ~SharedMemory();

    int fd() const { return fd_; } // owned by this object; dup it to keep it longer
    std::size_t size() const { return size_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

  private:
    SharedMemory(int fd, std::size_t size, const std::uint8_t* data) : fd_(fd), size_(size), data_(data) {}
    int fd_;
    std::size_t size_;
    const std::uint8_t* data_; // a read-only mapping; null when empty
};

struct SharedBytesRequest {
    std::string path;  // "/frame/overlay-0", as in the address (no query: those go to the scheme)
    std::string label; // the requesting window
};

// What the page's Response gets: `memory` when set, else `body`. Header names as the scheme would
// give them; Access-Control-Allow-Origin is added as the scheme adds it.
struct SharedBytesResponse {
    int status = 200;
    std::map<std::string, std::string> headers;
    std::shared_ptr<const SharedMemory> memory;
    Bytes body;
};

// Blocking; runs on a worker thread of its own for each request.
using SharedBytesProvider = std::function<SharedBytesResponse(const SharedBytesRequest&)>;

// Answers the page's plain GET (no query, no fragment, no options but the method) of every address
// "<scheme>://localhost/<path_prefix>…" from `provider`, in windows created afterwards. A later
// registration of the same address replaces the earlier one. Any thread.
void serve_shared_bytes(const std::string& scheme, const std::string& path_prefix,
                        SharedBytesProvider provider);

} // namespace shell
