/*
 * Dispatches the page's named commands. restart_app and get_frame_info are handled on their own, a
 * table of main-thread bodies runs at once inside the dispatcher, and a second table of bodies
 * runs as runtime tasks whose answers are sent when they end. Every body returns JSON text or an
 * error, and send turns that into a resolve or a rejection carrying the error's text. Overlay
 * pages prepared before any capture may ask for their frame early; their responders wait in a
 * main-thread map until answer_waiting_overlay_pages finds the frame, or are dropped once the
 * window is gone or the program ends.
 */
#include "app/commands.h"

#include "app/command_args.h"
#include "app/finish.h"
#include "app/history_commands.h"
#include "app/hotkeys.h"
#include "app/pin_actions.h"
#include "app/requests.h"
#include "app/routine.h"
#include "app/settings_app.h"
#include "app/windows.h"
#include "history/history.h"
#include "output/codec.h"
#include "overlay/overlays.h"
#include "shell/json_decode.h"
#include "shell/main_thread.h"
#include "shell/runtime.h"
#include "shell/services/clipboard.h"
#include "shell/services/paths.h"
#include "shell/window.h"

#include <expected>
#include <fmt/format.h>
#include <map>
#include <string_view>
#include <unordered_map>

namespace glintra {

namespace {

using shell::Json;
using Responder = std::shared_ptr<shell::Responder>;

// A body's answer: JSON text (written so that object members keep their order), or the error.
using Answer = Result<std::string>;
// Commands with nothing to return answer the JSON literal null.
const std::string null_answer = "null";

// Success passes the already written JSON text through as is; failure rejects with the error's
// text wrapped as a JSON string.
void send(const Responder& responder, Answer answer) {
    if (answer)
        responder->resolve_json_text(std::move(*answer));
    else
        responder->reject(Json(app_error_text(answer.error())));
}

// Both members are references, so a context must not outlive the request it was built from; the
// async path keeps the request alive inside its task.
struct Context {
    shell::App& app;
    shell::CommandRequest& request;
};

Answer frame_info_answer(CaptureState& state, const std::string& label,
                         const std::function<Settings()>& settings) {
    auto info = frame_info(state, label, settings);
    if (!info)
        return fail(info.error());
    return info->dump();
}

// What state.frames.lock() answers: the held lock, or the poison that kept it from being held.
using LockedFrames = std::expected<decltype(CaptureState::frames)::Guard, shell::Poisoned>;

// The label's frame among the locked frames (valid while the lock is held), or why there is none.
Result<const CapturedFrame*> find_frame(const LockedFrames& frames, const std::string& label) {
    // A failed lock yields its own error rather than a missing entry, so a poisoned map is told
    // apart from an unknown label.
    if (!frames)
        return fail("Frame lock poisoned");
    auto entry = (*frames)->find(label);
    if (entry == (*frames)->end())
        return fail("No frame for this window");
    return &entry->second;
}

bool has_frame(CaptureState& state, const std::string& label) {
    return find_frame(state.frames.lock(), label).has_value();
}

// The pages of prepared overlays waiting for their frame, by label (main thread only).
std::map<std::string, Responder>& waiting_overlay_pages() {
    // Created on first use; only the main thread touches it, so no lock guards it.
    static std::map<std::string, Responder> pages;
    return pages;
}

// Set as the program ends: a page that asks for its frame from then on waits for nothing.
bool& program_ending() {
    static bool ending = false;
    return ending;
}

// A prepared overlay's page asks before a capture has taken its window: it is answered once the
// frame comes (answer_waiting_overlay_pages).
void get_frame_info(shell::App& app, const std::string& label, Responder responder) {
    CaptureState& state = capture_state(app);
    // The page waits only when all three hold: its overlay is still a prepared one, no frame is
    // stored for its label, and the program is not ending. Otherwise it is answered at once, with
    // an error if the frame is missing. A second request for the same label replaces the first
    // responder.
    if (overlay_prepared(label) && !has_frame(state, label) && !program_ending()) {
        waiting_overlay_pages()[label] = std::move(responder);
        give_back_code_pages_when_quiet();
        return;
    }
    send(responder, frame_info_answer(state, label, [&] { return current_settings(app); }));
}

Answer overlay_ready(Context c) {
    // The focus flag is read before the ending check, so a malformed body is refused even as the
    // program ends.
    auto focus = flag_argument(c.request.body, "overlay_ready", "focus");
    if (!focus)
        return fail(focus.error());
    // A page answered as the program ends has no capture to show: the window goes with the rest.
    if (program_ending())
        return null_answer;
    shell::Window window(c.request.label);
    if (auto shown = show_overlay(window, *focus); !shown)
        return fail(shown.error());
    return null_answer;
}

Answer cancel_capture(Context c) {
    close_overlay_windows(c.app);
    reset_capture_state(capture_state(c.app));
    return null_answer;
}

Answer start_capture(Context c) {
    auto args = start_capture_args(c.request.body);
    if (!args)
        return fail(args.error());
    // delay_s is 0 when delayS was absent or null.
    trigger_capture(c.app, args->mode, args->delay_s);
    return null_answer;
}

Answer get_pin_info(Context c) {
    auto info = pin_info(capture_state(c.app), c.request.label);
    if (!info)
        return fail(info.error());
    return info->dump();
}

Answer close_pin_command(Context c) {
    const auto& label = c.request.label;
    // The pin's entry is dropped before the window is asked to close; the close's own error, if
    // any, is the answer.
    if (auto closed = close_pin(capture_state(c.app), label, [&] { return shell::Window(label).close(); });
        !closed) {
        return fail(closed.error());
    }
    return null_answer;
}

Answer copy_text(Context c) {
    auto text = text_argument(c.request.body, "copy_text", "text");
    if (!text)
        return fail(text.error());
    auto clipboard = shell::Clipboard::open();
    if (!clipboard)
        return fail(clipboard.error());
    // A failed set is reported with a Clipboard error prefix, while a failure to open is passed on
    // as it stands.
    if (auto set = clipboard->set_text(std::move(*text)); !set) {
        return fail(fmt::format("Clipboard error: {}", set.error().text));
    }
    return null_answer;
}

std::filesystem::path data_dir(shell::App& app) {
    return shell::paths::app_data_dir(app.config().identifier);
}

Result<std::string> id_argument(Context c, std::string_view command) {
    return text_argument(c.request.body, command, "id");
}

Answer list_history_command(Context c) {
    auto items = list_history(history_lock(c.app), data_dir(c.app));
    if (!items)
        return fail(items.error());
    return history_json(*items);
}

Answer delete_history_command(Context c) {
    auto id = id_argument(c, "delete_history_item");
    if (!id)
        return fail(id.error());
    if (auto deleted = delete_history_item(history_lock(c.app), data_dir(c.app), *id); !deleted) {
        return fail(deleted.error());
    }
    return null_answer;
}

Answer reveal_command(Context c) {
    auto id = id_argument(c, "reveal_in_folder");
    if (!id)
        return fail(id.error());
    if (auto opened = reveal_in_folder(data_dir(c.app), *id, open_with_system); !opened)
        return fail(opened.error());
    return null_answer;
}

Answer open_item_command(Context c) {
    auto id = id_argument(c, "open_history_item");
    if (!id)
        return fail(id.error());
    if (auto opened = open_history_item(data_dir(c.app), *id, open_with_system); !opened)
        return fail(opened.error());
    return null_answer;
}

// Asynchronous: the lookup runs in the command's task, decoding and the clipboard on a blocking thread.
Answer copy_history_command(Context c) {
    auto id = id_argument(c, "copy_history_item");
    if (!id)
        return fail(id.error());
    auto item = find_history_item(c.app, *id);
    if (!item)
        return fail(item.error());
    // get() blocks this runtime task, not the main thread, until the blocking work ends. The
    // result has two layers: the outer one is the spawned work's own outcome, the inner one is
    // copy_image_file's; each is checked in turn.
    auto copied = shell::runtime::spawn_blocking([item = std::move(*item)] {
                      return copy_image_file(item.path);
                  }).get();
    if (!copied)
        return fail(copied.error());
    if (!*copied)
        return fail(copied->error());
    return null_answer;
}

// The page sends the image (or nothing) as the raw body and the arguments in the "x-args" header.
Answer finish_capture_command(Context c) {
    // A missing x-args header is passed on as no value rather than an empty string, and a body
    // that is not raw bytes leaves the image span empty.
    std::optional<std::string> header;
    if (auto found = c.request.headers.find("x-args"); found != c.request.headers.end())
        header = found->second;
    std::span<const std::uint8_t> body;
    if (const auto* bytes = std::get_if<shell::Bytes>(&c.request.body))
        body = *bytes;
    return finish_capture(c.app, c.request.label, header, body);
}

Answer pin_action_command(Context c) {
    auto action = text_argument(c.request.body, "pin_action", "action");
    if (!action)
        return fail(action.error());
    if (auto done = pin_action(c.app, c.request.label, *action); !done)
        return fail(done.error());
    return null_answer;
}

Answer get_settings_command(Context c) {
    return get_settings(c.app);
}

Answer set_settings_command(Context c) {
    return set_settings(c.app, c.request.body);
}

Answer suspend_hotkeys_command(Context c) {
    auto suspended = flag_argument(c.request.body, "suspend_hotkeys", "suspended");
    if (!suspended)
        return fail(suspended.error());
    suspend_hotkeys(c.app, c.request.label, *suspended);
    return null_answer;
}

// Why the settings' hotkeys do nothing on this desktop, or null where they work.
Answer hotkeys_unavailable_command(Context) {
    auto unavailable = hotkeys_unavailable();
    // A reason is written as a JSON string; no reason answers null.
    return unavailable ? nlohmann::json(*unavailable).dump() : null_answer;
}

Answer open_save_folder(Context c) {
    if (auto opened = open_save_folder_dir(c.app); !opened)
        return fail(opened.error());
    return null_answer;
}

Answer screen_permission(Context) {
    // Both permission commands always answer true.
    return std::string("true");
}

// Main-thread bodies: they run to completion inside the dispatcher.
using Body = Answer (*)(Context);
const std::unordered_map<std::string_view, Body>& main_thread_commands() {
    static const std::unordered_map<std::string_view, Body> table = {
        {"overlay_ready", overlay_ready},
        {"cancel_capture", cancel_capture},
        {"start_capture", start_capture},
        {"get_pin_info", get_pin_info},
        {"close_pin", close_pin_command},
        {"copy_text", copy_text},
        {"get_settings", get_settings_command},
        {"set_settings", set_settings_command},
        {"suspend_hotkeys", suspend_hotkeys_command},
        {"hotkeys_unavailable", hotkeys_unavailable_command},
        {"list_history", list_history_command},
        {"delete_history_item", delete_history_command},
        {"reveal_in_folder", reveal_command},
        {"open_history_item", open_item_command},
        {"open_save_folder", open_save_folder},
        {"check_screen_permission", screen_permission},
        {"request_screen_permission", screen_permission},
    };
    return table;
}

// Bodies that run as a task on the runtime and answer when they end.
const std::unordered_map<std::string_view, Body>& async_commands() {
    // A name in both tables would run on the main thread, since invoke_handler searches that table
    // first.
    static const std::unordered_map<std::string_view, Body> table = {
        {"finish_capture", finish_capture_command},
        {"pin_action", pin_action_command},
        {"copy_history_item", copy_history_command},
    };
    return table;
}

} // namespace

Result<nlohmann::ordered_json> frame_info(CaptureState& state, const std::string& label,
                                          const std::function<Settings()>& settings) {
    // The frames lock is held for the whole function because frame points into the map; the mode
    // lock and the settings call run while it is held.
    const auto frames = state.frames.lock();
    const auto found = find_frame(frames, label);
    if (!found)
        return fail(found.error());
    const CapturedFrame& frame = **found;

    std::string mode;
    // A poisoned mode lock leaves mode empty rather than failing the answer.
    if (auto guard = state.mode.lock())
        mode = **guard;

    // Logical size is the frame's physical size divided by its scale factor, and scale relates the
    // image to that logical size. For example, a 3840 by 2160 frame at factor 2 is 1920 logical
    // pixels wide, and a 3840-wide image then gives scale 2. A logical width of zero or less falls
    // back to scale 1.
    const double s = frame.scale_factor;
    const double logical_w = static_cast<double>(frame.width) / s;
    const double logical_h = static_cast<double>(frame.height) / s;
    const double scale = logical_w > 0 ? static_cast<double>(frame.image.width) / logical_w : 1.0;

    nlohmann::ordered_json windows = nlohmann::ordered_json::array();
    for (const auto& w : frame.windows) {
        windows.push_back(
            {{"title", w.title}, {"appName", w.app_name}, {"x", w.x}, {"y", w.y}, {"w", w.w}, {"h", w.h}});
    }
    nlohmann::ordered_json info;
    // The page loads the image from this relative URL, keyed by its window's label.
    info["imageUrl"] = "frame/" + label;
    info["imageW"] = frame.image.width;
    info["imageH"] = frame.image.height;
    info["scaleFactor"] = scale;
    info["logicalW"] = logical_w;
    info["logicalH"] = logical_h;
    info["isPrimary"] = frame.is_primary;
    info["mode"] = mode;
    info["windows"] = std::move(windows);
    info["settings"] = written_settings(settings());
    return info;
}

void answer_waiting_overlay_pages(CaptureState& state, const std::function<Settings()>& settings) {
    // Pages whose window is gone are dropped first, so the loop below only sees pages whose window
    // still exists.
    forget_closed_overlay_pages();
    auto& pages = waiting_overlay_pages();
    for (auto page = pages.begin(); page != pages.end();) {
        const std::string& label = page->first;
        // A page is answered only once its frame exists and its overlay is no longer a prepared
        // one; the others stay for a later call. erase returns the next iterator, which keeps the
        // loop valid.
        if (has_frame(state, label) && !overlay_prepared(label)) {
            send(page->second, frame_info_answer(state, label, settings));
            page = pages.erase(page);
        } else {
            ++page;
        }
    }
}

void forget_closed_overlay_pages() {
    std::erase_if(waiting_overlay_pages(), [](const auto& page) { return !shell::get_window(page.first); });
}

void forget_waiting_overlay_pages() {
    // The flag is set before clearing, so any later get_frame_info is answered at once instead of
    // waiting.
    program_ending() = true;
    waiting_overlay_pages().clear();
}

Result<void> close_pin(CaptureState& state, const std::string& label,
                       const std::function<shell::Result<void>()>& close_window) {
    // A poisoned map keeps its entry; the window is closed all the same.
    if (auto pins = state.pins.lock())
        (*pins)->erase(label);
    return from_shell(close_window());
}

Result<nlohmann::ordered_json> pin_info(CaptureState& state, const std::string& label) {
    // The guard lives until return, so width and height are read while the lock is held.
    auto pins = state.pins.lock();
    if (!pins)
        return fail("Pin lock poisoned");
    auto entry = (*pins)->find(label);
    if (entry == (*pins)->end())
        return fail("Pin not found");
    nlohmann::ordered_json info;
    info["imageUrl"] = "pin/" + label;
    info["width"] = entry->second.width;
    info["height"] = entry->second.height;
    return info;
}

bool invoke_handler(shell::App& app, shell::CommandRequest request, Responder responder) {
    if (request.name == "restart_app") {
        // Never answers: the page goes away with the process.
        app.restart();
        return true;
    }
    if (request.name == "get_frame_info") {
        // The responder is handed over whole, since get_frame_info may keep it to answer later.
        get_frame_info(app, request.label, std::move(responder));
        return true;
    }
    if (auto row = main_thread_commands().find(request.name); row != main_thread_commands().end()) {
        send(responder, row->second(Context{app, request}));
        return true;
    }
    if (auto row = async_commands().find(request.name); row != async_commands().end()) {
        // The task owns its own request and a shared responder, but app is captured by reference
        // and so must outlive every task.
        shell::runtime::spawn([&app, body = row->second, request = std::move(request), responder]() mutable {
            send(responder, body(Context{app, request}));
        });
        return true;
    }
    // Unknown names report false and leave the responder unused.
    return false;
}

} // namespace glintra
