#include "app/setup.h"

#include "shell/log.h"

#include <cstdlib>
#include <glib.h>

namespace glintra {

namespace {

// The session type as text; an unset or non-UTF-8 value reads "n/a".
std::string session_type() {
    const char* value = std::getenv("XDG_SESSION_TYPE");
    if (!value || !g_utf8_validate(value, -1, nullptr)) return "n/a";
    return value;
}

} // namespace

shell::Result<void> app_setup(shell::App& app) {
    shell::log::info(log_target, "Glintra starting, session={}", session_type());
    return {};
}

void on_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd) {}

} // namespace glintra
