#pragma once
// Shared-memory segments the server writes captured pixels into. Making one costs far more than a
// capture (mapping, attaching, the first page faults), so they are kept in a pool and reused.
#include "capture/x11_connection.h"
#include "shell/fs.h"
#include "shell/shared_memory.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>
#include <xcb/shm.h>

namespace glintra::x11 {

class ShmSegment {
  public:
    // A segment of at least `size` bytes attached to the server: a memory file passed as a file
    // descriptor when `use_fd`, else a System V segment.
    static Result<std::unique_ptr<ShmSegment>> create(std::shared_ptr<Connection> connection,
                                                      std::size_t size, bool use_fd);
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;
    ~ShmSegment();

    const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(data_); }
    std::size_t size() const { return size_; }
    xcb_shm_seg_t id() const { return id_; }
    const Connection& connection() const { return *connection_; }

  private:
    ShmSegment(std::shared_ptr<Connection> connection, std::size_t size)
        : connection_(std::move(connection)), size_(size) {}

    std::shared_ptr<Connection> connection_;
    std::size_t size_;
    shell::UniqueMapping mapping_; // of a memory file; none for a System V segment
    void* data_ = nullptr;         // the segment's memory: the mapping's, or System V's
    xcb_shm_seg_t id_ = 0;         // 0 until attached
};

// A memory file of the shell's pool attached to the server, which then writes captures straight
// into it. Detached when the file is closed.
class FileSegment final : public shell::SharedMemoryBinding {
  public:
    // Attaches the file behind `writable_fd`; the descriptor stays the caller's.
    static Result<std::unique_ptr<FileSegment>> attach(std::shared_ptr<Connection> connection,
                                                       int writable_fd);
    FileSegment(const FileSegment&) = delete;
    FileSegment& operator=(const FileSegment&) = delete;
    ~FileSegment() override;

    xcb_shm_seg_t id() const { return id_; }

    // Makes the file's first width × height × 4 bytes a pixmap of depth 32 too, one the server draws
    // from as they are, unless the pixmap there is already of that size; on a server that cannot, or
    // when the server refuses, there is none. Only while nobody else reads the file (a pool's draft).
    void share_as_pixmap(std::uint16_t width, std::uint16_t height);
    // That pixmap; 0 when there is none. It lives as long as the file.
    xcb_pixmap_t pixmap() const { return pixmap_; }

  private:
    FileSegment(std::shared_ptr<Connection> connection, xcb_shm_seg_t id)
        : connection_(std::move(connection)), id_(id) {}
    void free_pixmap();
    std::shared_ptr<Connection> connection_;
    xcb_shm_seg_t id_;
    xcb_pixmap_t pixmap_ = 0;
    std::uint16_t pixmap_width_ = 0;
    std::uint16_t pixmap_height_ = 0;
};

// Idle segments of one connection. Thread-safe.
class SegmentPool {
  public:
    explicit SegmentPool(std::size_t max_idle) : max_idle_(max_idle) {}

    // A segment taken out of the pool for one capture; it goes back when the lease ends.
    class Lease {
      public:
        Lease(SegmentPool* pool, std::unique_ptr<ShmSegment> segment)
            : pool_(pool), segment_(std::move(segment)) {}
        Lease(Lease&&) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease() {
            if (segment_)
                pool_->give_back(std::move(segment_));
        }
        const ShmSegment& operator*() const { return *segment_; }
        const ShmSegment* operator->() const { return segment_.get(); }

      private:
        SegmentPool* pool_;
        std::unique_ptr<ShmSegment> segment_;
    };

    // The smallest idle segment of at least `size` bytes, or a new one. The pool must outlive the
    // lease.
    Result<Lease> acquire(const std::shared_ptr<Connection>& connection, std::size_t size, bool use_fd);

    std::size_t idle_count() const;
    void release_idle(); // segments out on a lease are kept

  private:
    void give_back(std::unique_ptr<ShmSegment> segment);

    std::size_t max_idle_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<ShmSegment>> idle_;
};

} // namespace glintra::x11
