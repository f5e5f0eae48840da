/*
 * Builds the text printed for --help, -h or --version before the program starts, and gives nothing
 * for other arguments. Help wins when both kinds of option are given. The help names the settings,
 * history and log files under the user's data and log folders.
 */
#include "app/command_line.h"

#include "app/config.h"
#include "app/settings_app.h"
#include "history/history.h"
#include "shell/services/paths.h"

#include <algorithm>
#include <fmt/format.h>

namespace glintra {

namespace {

// The paths are worked out from the identifier at call time, so the printed folders are those of
// the running user. {0} is the product name, used twice; {1} to {3} are the three paths.
std::string usage() {
    const auto data = shell::paths::app_data_dir(identifier);
    return fmt::format(
        "Usage: glintra [--capture [fullscreen|window]]\n"
        "\n"
        "{0} lives in the tray; its hotkeys, by default Ctrl+Shift+2 (area), Ctrl+Shift+1\n"
        "(full screen) and Ctrl+Shift+7 (window), start a capture.\n"
        "\n"
        "  --capture             start an area capture\n"
        "  --capture fullscreen  copy and save, at once, the monitor under the pointer (on\n"
        "                        Wayland, where the pointer is unknown, the first monitor)\n"
        "  --capture window      start a capture of a window\n"
        "  -h, --help            print this help and exit\n"
        "  --version             print the version and exit\n"
        "\n"
        "When {0} already runs, a second launch hands its arguments to it and ends: with\n"
        "--capture it starts that capture, without it opens the settings window.\n"
        "\n"
        "Settings: {1}\n"
        "History:  {2}\n"
        "Log:      {3}\n",
        product_name, (data / settings_file_name).string(), (data / history_file_name).string(),
        (shell::paths::app_log_dir(identifier) / (std::string(product_name) + ".log")).string());
}

} // namespace

std::optional<std::string> command_line_answer(const std::vector<std::string>& args) {
    if (!answered_before_start(args))
        return std::nullopt;
    auto has = [&](std::string_view option) { return std::ranges::find(args, option) != args.end(); };
    // answered_before_start has already shown that one of the three options is present, so when
    // neither help spelling is found the answer is the version text.
    if (has("--help") || has("-h"))
        return usage();
    return fmt::format("{} {}\n", product_name, version);
}

} // namespace glintra
