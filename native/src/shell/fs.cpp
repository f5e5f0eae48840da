#include "shell/fs.h"

#include "shell/text.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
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

    static std::atomic<unsigned> counter{0};
    fs::path temporary;
    UniqueFd fd;
    // A name left by an earlier process with the same number is skipped, not reused.
    while (fd.get() < 0) {
        temporary = dir / fmt::format(".{}.{}-{}.tmp", path.filename().string(), ::getpid(), counter++);
        fd = UniqueFd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.get() < 0 && errno != EEXIST)
            return os_failure(fmt::format("cannot write {}", path.string()), errno);
    }
    auto failed = [&](std::string_view step, int error) {
        ::unlink(temporary.c_str());
        return os_failure(fmt::format("cannot {} {}", step, path.string()), error);
    };
    if (auto written = write_all(fd.get(), content); !written)
        return failed("write", written.error().os_error);
    if (::fsync(fd.get()) != 0)
        return failed("write", errno);
    if (fd.close() != 0)
        return failed("write", errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return failed("replace", errno);

    // The rename itself is durable only once the folder is flushed; a failure here loses nothing
    // that a reader could see, so it is not reported.
    UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        ::fsync(folder.get());
    return {};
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
