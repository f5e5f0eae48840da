#pragma once
// The hook the shell calls once when the event loop starts, and the answer to a second launch.
#include "core/error.h"
#include "shell/app.h"

#include <string>
#include <vector>

namespace glintra {

inline constexpr const char* log_target = "glintra_lib";

shell::Result<void> app_setup(shell::App& app);

// A second launch handed over its arguments (program path first) and working folder. Runs on the
// single-instance service's thread.
void on_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd);

} // namespace glintra
