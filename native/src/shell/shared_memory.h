#pragma once
// Memory files another process may map read-only: sealed ones written once, and a pool of files of a
// few sizes written again in place. The page's shared bytes (shared_bytes.h) hand them over.
#include "shell/error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace shell {

// Bytes in a memory file that another process may map, read-only; its mapping stays valid after
// this side lets go. Whatever holds the pointer sees bytes that never change: a sealed file can never
// change, grow or shrink at all, and a pooled one (SharedMemoryPool) is written again only once every
// holder has let go of it. Immutable while held, so any thread may read it.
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

    // Owned by this object; dup it to keep it longer. Opened read-only: whoever receives it can
    // neither write the file nor map it writable.
    int fd() const { return fd_; }
    std::size_t size() const { return size_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

  private:
    friend class SharedMemoryPool;
    SharedMemory(int fd, std::size_t size, const std::uint8_t* data, std::uint8_t* writable)
        : fd_(fd), size_(size), data_(data), writable_(writable) {}
    int fd_;
    std::size_t size_;
    const std::uint8_t* data_; // the mapping; null when empty
    std::uint8_t* writable_;   // the same mapping, writable, in a pooled file only
};

// Memory files of a few sizes (a screen's frames) kept for reuse. Touching fresh memory costs far more
// than writing memory already in use: a frame's file from the pool is written in place. A file goes
// back to the pool when the last holder of its pointer lets go, and is written again only after that,
// so a holder's bytes never change. Only this process can write a pooled file, through a mapping it
// made before sealing the file against any later writer; the descriptor it hands out is read-only.
// Thread-safe; the memory it made may outlive it.
class SharedMemoryPool {
  public:
    // Keeps at most `max_idle` files that nobody holds; one more that comes back is closed.
    explicit SharedMemoryPool(std::size_t max_idle);
    ~SharedMemoryPool();
    SharedMemoryPool(const SharedMemoryPool&) = delete;
    SharedMemoryPool& operator=(const SharedMemoryPool&) = delete;

    // Memory of `size` bytes that `fill` writes whole: an idle file of that very size when there is
    // one, else a new file. Any thread.
    Result<std::shared_ptr<const SharedMemory>> make(std::size_t size,
                                                     const std::function<void(std::span<std::uint8_t>)>& fill,
                                                     const char* name = "shell-shared-bytes");
    std::size_t idle_count() const;
    // Closes every idle file (memory in use goes when its holders let go). Any thread.
    void release_idle();

  private:
    struct Idle;
    static Result<std::unique_ptr<SharedMemory>> new_file(std::size_t size, const char* name);
    std::shared_ptr<Idle> idle_;
};

} // namespace shell
