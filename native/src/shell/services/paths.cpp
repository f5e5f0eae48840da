#include "shell/services/paths.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace shell::paths {

namespace fs = std::filesystem;

namespace {

const char* non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

fs::path account_home() {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (found && found->pw_dir)
        return found->pw_dir;
    return {};
}

// Closes the descriptor it owns.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now, so that a failing close is seen (it may report a lost write).
    int close() { return ::close(std::exchange(fd_, -1)); }

  private:
    int fd_;
};

Result<void> write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(os_error_text(errno));
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

} // namespace

fs::path home_dir() {
    if (const char* home = non_empty_env("HOME"))
        return home;
    return account_home();
}

fs::path app_data_dir(const std::string& identifier) {
    // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored like an unset one.
    if (const char* data = non_empty_env("XDG_DATA_HOME"); data && fs::path(data).is_absolute())
        return fs::path(data) / identifier;
    return home_dir() / ".local" / "share" / identifier;
}

fs::path app_log_dir(const std::string& identifier) {
    return app_data_dir(identifier) / "logs";
}

std::string os_error_text(int error_number) {
    char buffer[256];
    const char* description = strerror_r(error_number, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", description, error_number);
}

Result<void> create_dir_all(const fs::path& dir) {
    if (dir.empty())
        return {};
    auto make = [&]() -> int {
        if (::mkdir(dir.c_str(), 0777) == 0)
            return 0;
        int error = errno;
        struct stat info {};
        // Another thread or process may have made it meanwhile; only a non-folder is a failure.
        if (error == EEXIST && ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return 0;
        return error;
    };
    int error = make();
    if (error == ENOENT && dir.has_parent_path() && dir.parent_path() != dir) {
        if (auto parent = create_dir_all(dir.parent_path()); !parent)
            return parent;
        error = make();
    }
    if (error == 0)
        return {};
    return fail(fmt::format("cannot create folder {}: {}", dir.string(), os_error_text(error)));
}

Result<void> write_file_atomic(const fs::path& path, std::string_view content) {
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (auto made = create_dir_all(dir); !made)
        return made;

    static std::atomic<unsigned> counter{0};
    const fs::path temporary =
        dir / fmt::format(".{}.{}-{}.tmp", path.filename().string(), ::getpid(), counter++);
    auto failed = [&](std::string_view step, int error) {
        ::unlink(temporary.c_str());
        return fail(fmt::format("cannot {} {}: {}", step, path.string(), os_error_text(error)));
    };

    Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        return failed("write", errno);
    if (auto written = write_all(fd.get(), content); !written) {
        ::unlink(temporary.c_str());
        return fail(fmt::format("cannot write {}: {}", path.string(), written.error().text));
    }
    if (::fsync(fd.get()) != 0)
        return failed("write", errno);
    if (fd.close() != 0)
        return failed("write", errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return failed("replace", errno);

    // The rename itself is durable only once the folder is flushed; a failure here loses nothing
    // that a reader could see, so it is not reported.
    Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
        return fail(fmt::format("cannot move {} aside: {}", path.string(), os_error_text(error)));
    }
}

} // namespace shell::paths
