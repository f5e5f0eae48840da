#include "shell/services/paths.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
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

fs::path config_dir() {
    // A relative value is invalid by the same rules, and ignored the same way.
    if (const char* config = non_empty_env("XDG_CONFIG_HOME"); config && fs::path(config).is_absolute())
        return config;
    return home_dir() / ".config";
}

fs::path app_log_dir(const std::string& identifier) {
    return app_data_dir(identifier) / "logs";
}

} // namespace shell::paths
