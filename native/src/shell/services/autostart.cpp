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

namespace {

// The path as one argument of an Exec line: quoted when it holds a character the line's rules
// reserve, with ", `, $ and \ escaped inside the quotes. Then the line's own escapes on top: a
// backslash is doubled again (the value is a string), control characters are written as escapes, and
// a % is doubled so that it is no field code.
std::string exec_argument(std::string_view path) {
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string argument;
    if (path.find_first_of(reserved) == std::string_view::npos) {
        argument = path;
    } else {
        argument = "\"";
        for (char c : path) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                argument += '\\';
            argument += c;
        }
        argument += '"';
    }
    std::string value;
    for (char c : argument) {
        switch (c) {
        case '\\':
            value += "\\\\";
            break;
        case '\n':
            value += "\\n";
            break;
        case '\t':
            value += "\\t";
            break;
        case '\r':
            value += "\\r";
            break;
        case '%':
            value += "%%";
            break;
        default:
            value += c;
        }
    }
    return value;
}

} // namespace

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
                       app_name, exec_argument(exec_path));
}

fs::path autostart_entry_path(const std::string& app_name) {
    return paths::config_dir() / "autostart" / (app_name + ".desktop");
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
    entry_path_ = autostart_entry_path(app_name_);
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
