#pragma once
// The page's commands: one dispatcher that reads each command's arguments, runs its body on the
// main thread or on the runtime, and answers with JSON or with the error's text.
#include "app/settings_app.h"
#include "capture/mode.h"
#include "core/capture_state.h"
#include "core/error.h"
#include "shell/app.h"
#include "shell/ipc.h"

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

namespace glintra {

// True when the name is one of the program's commands (it is then answered, now or by its task).
bool invoke_handler(shell::App& app, shell::CommandRequest request,
                    std::shared_ptr<shell::Responder> responder);

// What an overlay page learns about its frame, for the window with the label. Takes the frames lock,
// then the mode lock and the settings inside it.
Result<nlohmann::ordered_json> frame_info(CaptureState& state, const std::string& label,
                                          const std::function<Settings()>& settings);
// Answers the pages of overlays prepared ahead of a capture that asked for their frame before any
// capture took them: those whose frame has come, now; those whose window is gone, with the fallback
// error. Main thread.
void answer_waiting_overlay_pages(CaptureState& state, const std::function<Settings()>& settings);
// Forgets the waiting pages whose window is gone (a prepared overlay closed unused): a request kept
// for ever would keep WebKit's side of its page alive. Main thread.
void forget_closed_overlay_pages();
// Answers every waiting page with the fallback error, as the program ends, and each page that asks
// from then on at once: no capture will come, and a request still kept holds WebKit's network
// process alive past the last window. Main thread.
void forget_waiting_overlay_pages();
// Forgets the pin's image, then asks for its window to close (again, if it is already closing) and
// answers what the window system says.
Result<void> close_pin(CaptureState& state, const std::string& label,
                       const std::function<shell::Result<void>()>& close_window);
// What a pin page learns about its image.
Result<nlohmann::ordered_json> pin_info(CaptureState& state, const std::string& label);

} // namespace glintra
