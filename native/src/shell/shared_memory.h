#pragma once
// Memory files another process may map read-only: sealed ones written once, and a pool of files of a
// few sizes written again in place (by this process, or by one the pool binds its files to). The page's
// shared bytes (shared_bytes.h) hand them over.
#include "shell/error.h"
#include "shell/fs.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace shell {

// What ties a pooled file to something outside this process for the file's whole life: for instance
// its registration with a server that writes into it (see SharedMemoryPool's `bind`). Dropped with
// the file.
class SharedMemoryBinding {
  public:
    virtual ~SharedMemoryBinding() = default;
};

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

    // Owned by this object; dup it to keep it longer. Opened read-only: whoever receives it can
    // neither write the file nor map it writable.
    int fd() const { return fd_.get(); }
    std::size_t size() const { return size_; }
    std::span<const std::uint8_t> bytes() const {
        return {static_cast<const std::uint8_t*>(mapping_.get()), size_};
    }

  private:
    friend class SharedMemoryPool;
    SharedMemory(UniqueFd fd, std::size_t size, UniqueMapping mapping, bool writable)
        : fd_(std::move(fd)), size_(size), mapping_(std::move(mapping)), writable_(writable) {}
    std::uint8_t* writable() const {
        return writable_ ? static_cast<std::uint8_t*>(mapping_.get()) : nullptr;
    }
    // Dropped in the reverse order: whoever else writes the file lets go of it first, then the
    // mapping goes, then the descriptor.
    UniqueFd fd_;
    std::size_t size_;
    UniqueMapping mapping_;                        // none when empty
    bool writable_;                                // the mapping is writable: a pooled file
    std::unique_ptr<SharedMemoryBinding> binding_; // in a pooled file of a pool that binds
};

// Memory files of a few sizes (a screen's frames) kept for reuse. Touching fresh memory costs far more
// than writing memory already in use: a frame's file from the pool is written in place. A file goes
// back to the pool when the last holder of its pointer lets go, and is written again only after that,
// so a holder's bytes never change. Only this process can write a pooled file, through a mapping it
// made before sealing the file against any later writer; the descriptor it hands out is read-only.
// Thread-safe; the memory it made may outlive it.
class SharedMemoryPool {
    struct Idle;

  public:
    // Ties a new file to whoever may write it besides this process, given a descriptor that can still
    // write the file (it is sealed against new writers right after). That writer must write the file
    // only while a Draft of it is out; the binding is dropped with the file.
    using Bind = std::function<Result<std::unique_ptr<SharedMemoryBinding>>(int writable_fd)>;

    // Keeps at most `max_idle` files that nobody holds; one more that comes back is closed. `bind`,
    // when given, is called once for each new file.
    explicit SharedMemoryPool(std::size_t max_idle, Bind bind = {});
    ~SharedMemoryPool();
    SharedMemoryPool(const SharedMemoryPool&) = delete;
    SharedMemoryPool& operator=(const SharedMemoryPool&) = delete;

    // A file taken out of the pool to be written, held by nobody else. Published, it becomes memory
    // others may read; dropped unpublished, it goes back to the pool. Any thread.
    class Draft {
      public:
        Draft(Draft&&) noexcept = default;
        Draft& operator=(Draft&&) = delete;
        ~Draft();
        std::span<std::uint8_t> bytes() const { return {file_->writable(), file_->size_}; }
        // What the pool's `bind` made for this file; null in a pool that does not bind.
        SharedMemoryBinding* binding() const { return file_->binding_.get(); }
        // The bytes as written, unchanged from here on for whoever holds them; the file goes back
        // to the pool when the last holder lets go.
        std::shared_ptr<const SharedMemory> publish() &&;

      private:
        friend class SharedMemoryPool;
        Draft(std::unique_ptr<SharedMemory> file, std::weak_ptr<Idle> home)
            : file_(std::move(file)), home_(std::move(home)) {}
        std::unique_ptr<SharedMemory> file_;
        std::weak_ptr<Idle> home_;
    };

    // A file of `size` bytes to write whole: an idle file of that very size when there is one, else a
    // new file. Any thread.
    Result<Draft> take(std::size_t size, const char* name = "shell-shared-bytes");
    // The same, written by `fill` and published.
    Result<std::shared_ptr<const SharedMemory>> make(std::size_t size,
                                                     const std::function<void(std::span<std::uint8_t>)>& fill,
                                                     const char* name = "shell-shared-bytes");
    std::size_t idle_count() const;
    // Closes every idle file (memory in use goes when its holders let go). Any thread.
    void release_idle();

  private:
    static void give_back(const std::weak_ptr<Idle>& home, std::unique_ptr<SharedMemory> file);
    Result<std::unique_ptr<SharedMemory>> new_file(std::size_t size, const char* name) const;
    std::shared_ptr<Idle> idle_;
    Bind bind_;
};

} // namespace shell
