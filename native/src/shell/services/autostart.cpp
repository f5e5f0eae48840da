#include "shell/services/autostart.h"

#include "shell/fs.h"
#include "shell/services/paths.h"

#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shell {

namespace fs = std::filesystem;

std::string autostart_entry(const std::string& app_name, const std::string& exec_path) {
    // No argument after the path: a program started at login starts like one started by hand.
    return fmt::format("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Version=1.0\n"
                       "Name={0}\n"
                       "Comment={0} startup script\n"
                       "Exec={1} \n"
                       "StartupNotify=false\n"
                       "Terminal=false",
                       app_name, exec_path);
}

Result<std::string> autostart_exec_path() {
    // An AppImage runs from a temporary mount; only the image's own path survives a restart.
    if (const char* image = std::getenv("APPIMAGE"); image && *image)
        return std::string(image);
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return fail(fmt::format("cannot find the running executable: {}", os_error_text(error.value())));
    return exe.string();
}

AutostartService::AutostartService(std::string app_name, fs::path entry_path, std::string exec_path)
    : app_name_(std::move(app_name)), entry_path_(std::move(entry_path)), exec_path_(std::move(exec_path)) {}

Result<void> AutostartService::start(App& app) {
    app_name_ = app.config().product_name;
    entry_path_ = paths::home_dir() / ".config" / "autostart" / (app_name_ + ".desktop");
    // An unknown executable only matters when the user asks for launch at login; enable() reports it.
    exec_path_ = autostart_exec_path();
    return {};
}

Result<void> AutostartService::enable() {
    if (!exec_path_)
        return std::unexpected(exec_path_.error());
    return write_file_atomic(entry_path_, autostart_entry(app_name_, *exec_path_));
}

Result<void> AutostartService::disable() {
    // ENOTDIR: a file stands where a folder of the path should be, so there is no entry either.
    if (::unlink(entry_path_.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR)
        return {};
    return fail(fmt::format("cannot remove {}: {}", entry_path_.string(), os_error_text(errno)));
}

Result<bool> AutostartService::is_enabled() const {
    struct stat info {};
    if (::stat(entry_path_.c_str(), &info) == 0)
        return true;
    if (errno == ENOENT || errno == ENOTDIR)
        return false;
    return fail(fmt::format("cannot look for {}: {}", entry_path_.string(), os_error_text(errno)));
}

} // namespace shell
