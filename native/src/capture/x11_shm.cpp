/*
 * Makes memory that the X server and this process share for captures, through the MIT-SHM
 * extension. A ShmSegment is backed by a memory file or a System V segment, attached to the server
 * under an id, and detached when destroyed. A FileSegment attaches a file the caller already has
 * and can also expose it to the server as a depth-32 pixmap. SegmentPool lends segments out as
 * Leases and keeps up to max_idle_ segments handed to give_back, sorted by size under one mutex,
 * so later captures reuse them instead of attaching anew.
 */
#include "capture/x11_shm.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>
#include <utility>

namespace glintra::x11 {

namespace {

// Rounds up to whole pages: with 4096-byte pages, 1 becomes 4096 and 4097 becomes 8192.
std::size_t page_rounded(std::size_t size) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

// Reads errno, so it must run straight after the failing system call.
AppError system_failure(const char* what) {
    return AppError(
        fmt::format("Cannot make shared memory for the capture: {} failed: {}", what, std::strerror(errno)));
}

// Hands the server the memory file `fd` as segment `id`; xcb closes the descriptor once it is sent.
Result<void> attach_file(const Connection& connection, xcb_shm_seg_t id, int fd) {
    const auto cookie = xcb_shm_attach_fd_checked(connection.get(), id, fd, 0);
    return connection.check(cookie, "ShmAttachFd");
}

void detach(const Connection& connection, xcb_shm_seg_t id) {
    // An id of 0 stands for a segment never attached, since ShmSegment sets id_ only after a
    // successful attach. Detach has no reply, so the flush sends it now rather than with some
    // later request.
    if (id == 0 || connection.failed())
        return;
    xcb_shm_detach(connection.get(), id);
    xcb_flush(connection.get());
}

} // namespace

Result<std::unique_ptr<FileSegment>> FileSegment::attach(std::shared_ptr<Connection> connection,
                                                         int writable_fd) {
    // A result of -1 means no id could be handed out; the null error gives request_error's text
    // for a broken connection.
    const xcb_shm_seg_t id = xcb_generate_id(connection->get());
    if (id == static_cast<xcb_shm_seg_t>(-1))
        return fail(connection->request_error("ShmAttachFd", nullptr));
    // A close-on-exec duplicate is what goes to the server, so the caller's writable_fd stays open
    // and remains the caller's.
    const int copy = fcntl(writable_fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return fail(system_failure("dup"));
    if (auto ok = attach_file(*connection, id, copy); !ok)
        return fail(ok.error());
    return std::unique_ptr<FileSegment>(new FileSegment(std::move(connection), id));
}

FileSegment::~FileSegment() {
    // The pixmap's pixels are the segment's bytes, so the pixmap is freed before the segment is
    // detached.
    free_pixmap();
    detach(*connection_, id_);
}

void FileSegment::share_as_pixmap(std::uint16_t width, std::uint16_t height) {
    // The same size keeps the current pixmap; any other size frees it first. Each failure below
    // returns quietly and leaves pixmap_ at 0.
    if (pixmap_ && pixmap_width_ == width && pixmap_height_ == height)
        return;
    free_pixmap();
    const Connection& c = *connection_;
    if (!c.has_shm_pixmaps() || c.failed())
        return;
    const xcb_pixmap_t pixmap = xcb_generate_id(c.get());
    if (pixmap == static_cast<xcb_pixmap_t>(-1))
        return;
    const auto cookie = xcb_shm_create_pixmap_checked(c.get(), pixmap, c.root(), width, height, 32, id_, 0);
    if (!c.check(cookie, "ShmCreatePixmap"))
        return;
    pixmap_ = pixmap;
    pixmap_width_ = width;
    pixmap_height_ = height;
}

void FileSegment::free_pixmap() {
    // pixmap_ is zeroed before the checks, so even on a failed connection the segment forgets the
    // pixmap.
    const xcb_pixmap_t pixmap = std::exchange(pixmap_, 0);
    if (!pixmap || connection_->failed())
        return;
    xcb_free_pixmap(connection_->get(), pixmap);
    xcb_flush(connection_->get());
}

Result<std::unique_ptr<ShmSegment>> ShmSegment::create(std::shared_ptr<Connection> connection,
                                                       std::size_t size, bool use_fd) {
    // A size of 0 still gets one page.
    size = page_rounded(std::max<std::size_t>(size, 1));
    // Made before any system call so that, on each early return, its destructor undoes what was
    // done. id_ is still 0, so no detach is sent, and the mapping or the attached System V memory
    // is released.
    std::unique_ptr<ShmSegment> segment(new ShmSegment(connection, size));
    xcb_connection_t* c = connection->get();
    const xcb_shm_seg_t id = xcb_generate_id(c);
    if (id == static_cast<xcb_shm_seg_t>(-1))
        return fail(connection->request_error("ShmAttach", nullptr));

    if (use_fd) {
        shell::UniqueFd file(memfd_create("glintra-capture", MFD_CLOEXEC));
        if (file.get() < 0)
            return fail(system_failure("memfd_create"));
        if (ftruncate(file.get(), static_cast<off_t>(size)) != 0)
            return fail(system_failure("ftruncate"));
        // Populated here in one go, not page by page as the server first writes the pixels: about
        // half the time of a first capture's faults on a virtual machine.
        segment->mapping_ = shell::UniqueMapping(
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, file.get(), 0), size);
        if (!segment->mapping_.valid())
            return fail(system_failure("mmap"));
        segment->data_ = segment->mapping_.get();
        // release hands the descriptor over to xcb, which closes it; the mapping keeps the memory
        // alive after that.
        if (auto ok = attach_file(*connection, id, file.release()); !ok)
            return fail(ok.error());
    } else {
        const int shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (shmid < 0)
            return fail(system_failure("shmget"));
        void* data = shmat(shmid, nullptr, 0);
        if (data == reinterpret_cast<void*>(-1)) {
            shmctl(shmid, IPC_RMID, nullptr);
            return fail(system_failure("shmat"));
        }
        segment->data_ = data;
        const auto cookie = xcb_shm_attach_checked(c, id, static_cast<std::uint32_t>(shmid), 0);
        // check waits for the server's reply, so the server has handled the attach before the
        // removal below is marked.
        auto ok = connection->check(cookie, "ShmAttach");
        // Marked for removal now, so the kernel frees it when both sides have let go, even if this
        // process dies.
        shmctl(shmid, IPC_RMID, nullptr);
        // On failure data_ is set and mapping_ is invalid, so the destructor detaches this process
        // and the kernel then frees the marked segment.
        if (!ok)
            return fail(ok.error());
    }
    // Set only now, so the destructor sends no detach for a segment the server never took.
    segment->id_ = id;
    return segment;
}

ShmSegment::~ShmSegment() {
    // The segment is detached from the server first, then from this process.
    detach(*connection_, id_);
    // A memory file's mapping goes with mapping_, after this.
    if (data_ && !mapping_.valid())
        shmdt(data_);
}

Result<SegmentPool::Lease> SegmentPool::acquire(const std::shared_ptr<Connection>& connection,
                                                std::size_t size, bool use_fd) {
    {
        // The lock covers only the search. A new segment is made outside it, so its system calls
        // and server round trip do not hold up other threads. The segment handed out may be larger
        // than asked.
        std::lock_guard lock(mutex_);
        // idle_ is kept sorted by size, so the first that fits is the smallest that fits.
        const auto fit =
            std::find_if(idle_.begin(), idle_.end(), [&](const auto& s) { return s->size() >= size; });
        if (fit != idle_.end()) {
            std::unique_ptr<ShmSegment> segment = std::move(*fit);
            idle_.erase(fit);
            return Lease(this, std::move(segment));
        }
    }
    auto segment = ShmSegment::create(connection, size, use_fd);
    if (!segment)
        return fail(segment.error());
    return Lease(this, std::move(*segment));
}

void SegmentPool::give_back(std::unique_ptr<ShmSegment> segment) {
    // A segment of a failed connection is not kept: it is destroyed on return, and its detach is
    // skipped.
    if (segment->connection().failed())
        return;
    // Declared before the lock, so a dropped segment is destroyed, and detached, after the mutex
    // is released.
    std::unique_ptr<ShmSegment> dropped;
    std::lock_guard lock(mutex_);
    // lower_bound keeps idle_ sorted and puts the new segment before others of equal size. With
    // max_idle_ 2 and idle sizes 4096 and 8192, giving back 16384 drops the 4096 one.
    const auto at = std::lower_bound(idle_.begin(), idle_.end(), segment->size(),
                                     [](const auto& s, std::size_t size) { return s->size() < size; });
    idle_.insert(at, std::move(segment));
    if (idle_.size() > max_idle_) {
        // The smallest is the least useful to keep.
        dropped = std::move(idle_.front());
        idle_.erase(idle_.begin());
    }
}

void SegmentPool::release_idle() {
    // Declared before the lock for the same reason as in give_back.
    std::vector<std::unique_ptr<ShmSegment>> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(idle_); // detached after the lock is let go
}

std::size_t SegmentPool::idle_count() const {
    // Locked because acquire and give_back change idle_ from other threads.
    std::lock_guard lock(mutex_);
    return idle_.size();
}

} // namespace glintra::x11
