#include "shell/fs.h"

#include "shell/text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shell {

namespace fs = std::filesystem;

namespace {

std::unexpected<Error> os_failure(std::string_view what, int error_number) {
    return fail(fmt::format("{}: {}", what, os_error_text(error_number)), error_number);
}

// mkdir that also accepts a folder someone else made meanwhile; returns the error number or 0.
int make_one(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0777) == 0)
        return 0;
    const int error = errno;
    struct stat info {};
    return ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? 0 : error;
}

// The file a symbolic link at path leads to, through every link on the way (a relative one from
// its own folder); path itself when it is no link.
Result<fs::path> link_target(const fs::path& path) {
    fs::path current = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        const fs::path target = fs::read_symlink(current, error);
        if (error)
            return current; // no link (EINVAL), or nothing there yet
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return os_failure(fmt::format("cannot write {}", path.string()), ELOOP);
}

} // namespace

std::string os_error_text(int error_number) {
    char buffer[256];
    const char* description = strerror_r(error_number, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", description, error_number);
}

std::string path_text(const fs::path& path) {
    return utf8_lossy(path.native());
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            const int error = errno;
            return fail(os_error_text(error), error);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<void> create_dir_all(const fs::path& dir) {
    if (dir.empty())
        return {};
    int error = make_one(dir);
    if (error == ENOENT && dir.has_parent_path() && dir.parent_path() != dir) {
        if (auto parent = create_dir_all(dir.parent_path()); !parent)
            return parent;
        error = make_one(dir);
    }
    if (error != 0)
        return os_failure(fmt::format("cannot create folder {}", dir.string()), error);
    return {};
}

Result<std::optional<std::string>> read_regular_file(const fs::path& path) {
    const auto failed = [&](int error) {
        return os_failure(fmt::format("cannot read {}", path.string()), error);
    };
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        if (error == ENOENT)
            return std::optional<std::string>{};
        return failed(error);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return failed(errno);
    if (S_ISDIR(info.st_mode))
        return failed(EISDIR);
    if (!S_ISREG(info.st_mode))
        return fail(fmt::format("cannot read {}: it is not a regular file", path.string()));
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count == 0)
            break;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return failed(errno);
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return std::optional<std::string>(std::move(text));
}

Result<void> write_file_atomic(const fs::path& link_or_path, std::string_view content) {
    auto resolved = link_target(link_or_path);
    if (!resolved)
        return std::unexpected(resolved.error());
    const fs::path& path = *resolved;
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (auto made = create_dir_all(dir); !made)
        return made;

    auto temporary = TemporaryFile::create(path);
    if (!temporary)
        return os_failure(fmt::format("cannot write {}", path.string()), temporary.error().os_error);
    if (auto written = temporary->write_whole(content, true); !written)
        return os_failure(fmt::format("cannot write {}", path.string()), written.error().os_error);
    if (auto replaced = temporary->replace(path); !replaced)
        return os_failure(fmt::format("cannot replace {}", path.string()), replaced.error().os_error);

    // The rename itself is durable only once the folder is flushed; a failure here loses nothing
    // that a reader could see, so it is not reported.
    UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        ::fsync(folder.get());
    return {};
}

// ---- TemporaryFile

Result<TemporaryFile> TemporaryFile::create(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string name = target.filename().native();
    const long longest = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    // A name left by an earlier process with the same number is skipped, not reused.
    for (;;) {
        const std::string tail = fmt::format(".{}-{}.tmp", ::getpid(), counter++);
        // The final name may already be as long as the file system allows: its start is enough.
        const std::size_t room = static_cast<std::size_t>(longest > 0 ? longest : 255) - 1 - tail.size();
        fs::path path = dir / fmt::format(".{}{}", name.substr(0, std::max<std::size_t>(room, 1)), tail);
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.get() >= 0)
            return TemporaryFile(std::move(path), std::move(fd));
        if (errno != EEXIST) {
            const int error = errno;
            return fail(os_error_text(error), error);
        }
    }
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}

TemporaryFile::~TemporaryFile() {
    fd_.reset();
    if (!path_.empty())
        ::unlink(path_.c_str());
}

Result<void> TemporaryFile::write_whole(std::string_view bytes, bool sync) {
    if (auto written = write_all(fd_.get(), bytes); !written)
        return written;
    if (sync && ::fsync(fd_.get()) != 0) {
        const int error = errno;
        return fail(os_error_text(error), error);
    }
    if (fd_.close() != 0) {
        const int error = errno;
        return fail(os_error_text(error), error);
    }
    return {};
}

Result<void> TemporaryFile::replace(const fs::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) {
        const int error = errno;
        return fail(os_error_text(error), error);
    }
    path_.clear();
    return {};
}

Result<bool> TemporaryFile::place_new(const fs::path& target) {
    const auto failed = [](int error) -> Result<bool> { return fail(os_error_text(error), error); };
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        path_.clear();
        return true;
    }
    if (errno == EEXIST)
        return false;
    if (errno != EINVAL && errno != ENOSYS)
        return failed(errno);
    // A file system without the no-replace flag: a second link to the file fails as the rename
    // would when the name is taken.
    if (::link(path_.c_str(), target.c_str()) == 0) {
        ::unlink(path_.c_str());
        path_.clear();
        return true;
    }
    if (errno == EEXIST)
        return false;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
        return failed(errno);
    // Nor links (FAT, some network shares): the name is claimed by an empty file first, which the
    // rename then replaces. Only there can a reader, or a program ended in between, see it empty.
    UniqueFd claimed(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (claimed.get() < 0)
        return errno == EEXIST ? Result<bool>(false) : failed(errno);
    claimed.reset();
    if (::rename(path_.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(target.c_str());
        return failed(error);
    }
    path_.clear();
    return true;
}

std::optional<int> temporary_file_owner(std::string_view name) {
    constexpr std::string_view suffix = ".tmp";
    if (!name.starts_with('.') || !name.ends_with(suffix))
        return std::nullopt;
    name.remove_suffix(suffix.size());
    const std::size_t dot = name.rfind('.');
    // At least one character of the final name between the leading dot and this one.
    if (dot == std::string_view::npos || dot < 2)
        return std::nullopt;
    const std::string_view numbers = name.substr(dot + 1);
    const std::size_t dash = numbers.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const std::string_view pid = numbers.substr(0, dash), count = numbers.substr(dash + 1);
    const auto all_digits = [](std::string_view text) {
        return !text.empty() && text.size() <= 10 &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!all_digits(pid) || !all_digits(count))
        return std::nullopt;
    const long value = std::stol(std::string(pid));
    if (value <= 0 || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

std::size_t remove_stale_temporary_files(const fs::path& folder) {
    std::size_t removed = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const auto owner = temporary_file_owner(it->path().filename().native());
        if (!owner || *owner == ::getpid())
            continue;
        // A process that exists, ours or another user's (EPERM), may still be writing its file.
        if (::kill(*owner, 0) == 0 || errno != ESRCH)
            continue;
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (::unlink(it->path().c_str()) == 0)
            ++removed;
    }
    return removed;
}

FolderLock FolderLock::acquire(const fs::path& dir) {
    const fs::path path = dir / ".lock";
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return FolderLock(UniqueFd());
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return FolderLock(UniqueFd());
    }
    return FolderLock(std::move(fd));
}

Result<fs::path> move_aside(const fs::path& path) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &local);
    for (int attempt = 1;; ++attempt) {
        fs::path target = path;
        target += attempt == 1 ? fmt::format(".bad-{}", stamp) : fmt::format(".bad-{}-{}", stamp, attempt);
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return target;
        int error = errno;
        if (error == EEXIST)
            continue;
        if (error == EINVAL || error == ENOSYS) {
            // A file system without the no-replace flag: test first, then rename. Callers hold the
            // lock of the file they move, so no other writer of this program races the test.
            struct stat info {};
            if (::lstat(target.c_str(), &info) == 0)
                continue;
            if (::rename(path.c_str(), target.c_str()) == 0)
                return target;
            error = errno;
        }
        return os_failure(fmt::format("cannot move {} aside", path.string()), error);
    }
}

} // namespace shell
