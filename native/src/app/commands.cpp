#include "app/commands.h"

#include "app/settings.h"
#include "app/windows.h"
#include "capture/requests.h"
#include "shell/json_decode.h"
#include "shell/runtime.h"

#include <functional>
#include <string_view>
#include <unordered_map>

namespace glintra {

namespace {

using shell::Json;
using Responder = std::shared_ptr<shell::Responder>;

// The answer of a body: a JSON value, or the error's text.
using Answer = Result<Json>;

void send(const Responder& responder, Answer answer) {
    if (answer) responder->resolve(std::move(*answer));
    else responder->reject(Json(app_error_text(answer.error())));
}

// Argument failures are the shell's texts; they reach the page as they are.
template <class T> Result<T> argument(shell::Result<T> r) {
    if (!r) return fail(std::move(r.error().text));
    return std::move(*r);
}

constexpr std::string_view capture_modes[] = {"area", "fullscreen", "window"};

struct Context {
    shell::App& app;
    shell::CommandRequest& request;
};

Answer start_capture(Context c) {
    auto mode = argument(shell::decode_argument(c.request.body, "start_capture", "mode", parse_capture_mode));
    if (!mode) return fail(mode.error());
    auto found = shell::find_argument(c.request.body, "start_capture", "delayS");
    if (!found) return fail(shell::invalid_args("delayS", "start_capture", found.error().text));
    auto delay = parse_delay_seconds(*found);
    if (!delay) return fail(shell::invalid_args("delayS", "start_capture", delay.error().text));
    trigger_capture(c.app, *mode, *delay);
    return Json(nullptr);
}

Answer cancel_capture(Context c) {
    close_overlay_windows(c.app);
    reset_capture_state(capture_state(c.app));
    return Json(nullptr);
}

Answer get_settings_command(Context c) { return Json::parse(get_settings(c.app)); }

Answer set_settings_command(Context c) {
    auto written = set_settings(c.app, c.request.body);
    if (!written) return fail(written.error());
    return Json::parse(*written);
}

Answer open_save_folder(Context c) {
    if (auto opened = open_save_folder_dir(c.app); !opened) return fail(opened.error());
    return Json(nullptr);
}

Answer screen_permission(Context) { return Json(true); }

// Main-thread bodies: they run to completion inside the dispatcher.
using Body = Answer (*)(Context);
const std::unordered_map<std::string_view, Body>& main_thread_commands() {
    static const std::unordered_map<std::string_view, Body> table = {
        {"cancel_capture", cancel_capture},
        {"start_capture", start_capture},
        {"get_settings", get_settings_command},
        {"set_settings", set_settings_command},
        {"open_save_folder", open_save_folder},
        {"check_screen_permission", screen_permission},
        {"request_screen_permission", screen_permission},
    };
    return table;
}

} // namespace

shell::Result<CaptureMode> parse_capture_mode(const Json& value) {
    auto index = shell::decode_variant(value, capture_modes, "enum CaptureMode");
    if (!index) return std::unexpected(index.error());
    return static_cast<CaptureMode>(*index);
}

shell::Result<std::uint8_t> parse_delay_seconds(const Json* value) {
    if (!value || value->is_null()) return std::uint8_t{0};
    return shell::decode_unsigned<std::uint8_t>(*value);
}

bool invoke_handler(shell::App& app, shell::CommandRequest request, Responder responder) {
    if (request.name == "restart_app") {
        // Never answers: the page goes away with the process.
        app.restart();
        return true;
    }
    const auto& table = main_thread_commands();
    auto row = table.find(request.name);
    if (row == table.end()) return false;
    send(responder, row->second(Context{app, request}));
    return true;
}

} // namespace glintra
