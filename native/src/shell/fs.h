#pragma once
// The file-system steps the shell and the program share: owners of a file descriptor and of a
// memory mapping, folders with their parents, writing every byte, and whole-file replacement. A
// failure keeps the system's error number in Error::os_error beside a text that says what failed.
// Every function here is safe from any thread.
#include "shell/error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace shell {

// Owns a file descriptor (none when negative) and closes it.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    // Hands the descriptor over; this owns none afterwards.
    int release() { return std::exchange(fd_, -1); }
    // Closes now and returns close's result, so that a failing close (a lost write) is seen.
    int close() { return ::close(release()); }
    void reset() {
        if (fd_ >= 0)
            ::close(release());
    }

  private:
    int fd_ = -1;
};

// Owns a memory mapping (none when null or MAP_FAILED, what a failed mmap gives) and unmaps it.
class UniqueMapping {
  public:
    UniqueMapping() = default;
    // Takes over what mmap gave for `size` bytes.
    UniqueMapping(void* data, std::size_t size) : data_(data == MAP_FAILED ? nullptr : data), size_(size) {}
    UniqueMapping(UniqueMapping&& other) noexcept : data_(other.release()), size_(other.size_) {}
    UniqueMapping& operator=(UniqueMapping&& other) noexcept {
        if (this != &other) {
            reset();
            size_ = other.size_;
            data_ = other.release();
        }
        return *this;
    }
    UniqueMapping(const UniqueMapping&) = delete;
    UniqueMapping& operator=(const UniqueMapping&) = delete;
    ~UniqueMapping() { reset(); }

    bool valid() const { return data_ != nullptr; }
    void* get() const { return data_; }
    std::size_t size() const { return size_; }
    std::span<std::uint8_t> bytes() const { return {static_cast<std::uint8_t*>(data_), data_ ? size_ : 0}; }
    // Hands the mapping over; this owns none afterwards.
    void* release() { return std::exchange(data_, nullptr); }
    void reset() {
        if (data_)
            munmap(release(), size_);
    }

  private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// The system's description of an error number, as "File exists (os error 17)".
std::string os_error_text(int error_number);

// A path as text, bytes that are not valid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Writes every byte, retrying short writes and interruptions. The text is the system's alone.
Result<void> write_all(int fd, std::string_view bytes);

// Creates a folder and its missing parents (mode 0777 before the umask). An existing folder is fine,
// also one that another thread or process makes meanwhile; a non-folder standing in the way fails
// ("cannot create folder <dir>: File exists (os error 17)").
Result<void> create_dir_all(const std::filesystem::path& dir);

// Reads a whole file; none when nothing is at the path. Anything but a regular file (or a link to
// one) is refused without waiting: a FIFO would hold the open, and a device the read, for good.
Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& path);

// Replaces a file's content as one step: a temporary file in the same folder (TemporaryFile), flushed
// to disk, then renamed over the target and the folder flushed, so that a reader sees the old content
// or the new, never a part. Creates the folder when missing. A symbolic link at the path stays: the
// file it leads to is the one replaced, in its own folder.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content);

// A file written beside the place it goes, under a name of its own (".<name>.<pid>-<n>.tmp" in the
// same folder), and given its final name only once it is whole: a program ended part-way through
// the write leaves the temporary file, never a part of the file under its final name. The file is
// removed when the object goes without having been placed.
class TemporaryFile {
  public:
    // Creates the file in the folder of `target`, named after target's last component (its start,
    // when the whole would be too long a name). The folder must exist. The error is the system's text alone,
    // with its number.
    static Result<TemporaryFile> create(const std::filesystem::path& target);

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    const std::filesystem::path& path() const { return path_; }
    // Writes every byte and closes the file; `sync` flushes it to the disk first.
    Result<void> write_whole(std::string_view bytes, bool sync);
    // Gives the file the name `target`, replacing whatever has it. `target` is taken as it is: a
    // link there is replaced, not written through (resolve it first to write through it).
    Result<void> replace(const std::filesystem::path& target);
    // Gives the file the name `target` unless an entry already has it, also one made a moment ago
    // by another process: false then, and the file stays where it is for another name.
    Result<bool> place_new(const std::filesystem::path& target);

  private:
    TemporaryFile(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    std::filesystem::path path_; // empty once placed
    UniqueFd fd_;
};

// The process that made a temporary file of TemporaryFile's naming, or none for any other name.
std::optional<int> temporary_file_owner(std::string_view name);

// Removes the temporary files in `folder` (not below it) whose process has ended: what a program
// stopped during a write left behind. Files of running processes and every other name stay. Gives
// how many went; a folder that cannot be read has none.
std::size_t remove_stale_temporary_files(const std::filesystem::path& folder);

// An advisory lock (flock) on the file ".lock" in a folder, held for the object's life. Every
// process that reads a file of the folder, changes it and writes it back holds it for the whole
// sequence, so that none writes over a change another made meanwhile. Waits for the lock.
class FolderLock {
  public:
    // Takes the lock, making the lock file when missing. Where it cannot be made (a folder that
    // cannot be written), nothing is locked: no writer can replace a file there either.
    static FolderLock acquire(const std::filesystem::path& dir);
    bool held() const { return fd_.get() >= 0; }

  private:
    explicit FolderLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_; // closing it releases the lock
};

// Renames a file (or whatever stands at the path) to "<path>.bad-<local time>", or
// "<path>.bad-<local time>-<n>" when that name is taken, and gives the new path. Never replaces an
// entry. For content that cannot be read but must not be lost to the next write.
Result<std::filesystem::path> move_aside(const std::filesystem::path& path);

} // namespace shell
