// Any bytes as a process's /proc/<pid>/cmdline (or a second launch's forwarded arguments): split
// into arguments that join back to the same bytes, and a capture mode exactly when "--capture" is
// among them.
#include "capture/mode.h"
#include "fuzz_support.h"
#include "shell/text.h"

#include <algorithm>
#include <string>

using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view list = fuzz::text(data, size);
    const auto args = shell::split_nul_terminated(list);
    std::string joined;
    for (const auto& arg : args) {
        require(arg.find('\0') == std::string::npos);
        joined += arg;
        joined += '\0';
    }
    // The last argument's NUL may be missing from the input.
    require(joined == list || (!joined.empty() && joined.substr(0, joined.size() - 1) == list));

    const auto mode = glintra::capture_mode_from_args(args);
    const auto flag = std::find(args.begin(), args.end(), "--capture");
    require(mode.has_value() == (flag != args.end()));
    if (mode && std::next(flag) != args.end() && *std::next(flag) == "fullscreen")
        require(*mode == glintra::CaptureMode::Fullscreen);
    return 0;
}
