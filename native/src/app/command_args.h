#pragma once
// The arguments of the page's commands, read from a command's body the way the command reads them
// before it acts. Every failure is the text the page receives ("invalid args `{key}` for command
// `{command}`: {message}"). Pure; any thread.
#include "capture/mode.h"
#include "core/error.h"
#include "shell/json_decode.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace glintra {

// The mode argument of start_capture: "area", "fullscreen", "window" (or {"window": null}).
shell::Result<CaptureMode> parse_capture_mode(const shell::Json& value);
// The optional delayS argument: absent or null is 0; else an integer from 0 to 255.
shell::Result<std::uint8_t> parse_delay_seconds(const shell::Json* value);

struct StartCaptureArgs {
    CaptureMode mode = CaptureMode::Area;
    std::uint8_t delay_s = 0;
};
// start_capture: mode, then delayS.
Result<StartCaptureArgs> start_capture_args(const shell::CommandBody& body);

// A required text argument (copy_text's text, the history commands' id, pin_action's action).
Result<std::string> text_argument(const shell::CommandBody& body, std::string_view command,
                                  std::string_view key);
// A required flag argument (overlay_ready's focus).
Result<bool> flag_argument(const shell::CommandBody& body, std::string_view command, std::string_view key);
// set_settings's argument is read by settings_argument (core/settings.h).

} // namespace glintra
