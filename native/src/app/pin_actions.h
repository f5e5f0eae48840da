#pragma once
// The actions of a pin's context menu: copy, save, save as.
#include "core/capture_state.h"
#include "core/error.h"
#include "core/rgba.h"
#include "shell/app.h"
#include "shell/mutex.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace glintra {

// The error of a pins map whose lock was poisoned: "Pin lock poisoned".
AppError pin_lock_poisoned(shell::Poisoned);

// The outside steps of the actions, replaceable so that the choice of action and the order of its
// steps can run without the desktop.
struct PinActionSteps {
    // The whole "Save as" flow (dialog, file, history, toast); a cancelled dialog is no error.
    std::function<Result<void>(RgbaView)> save_as;
    std::function<Result<void>(RgbaView)> copy;
    // Writes a new file into the save folder and gives its path.
    std::function<Result<std::filesystem::path>(RgbaView)> save;
    std::function<Result<void>(const std::filesystem::path&, std::uint32_t, std::uint32_t)> record;
    std::function<void(std::string_view)> toast;
};

// Runs the action named exactly "copy", "save" or "save_as"; anything else is "Unknown pin action".
// Each action stops at its first failing step; the toast comes last. Blocking.
Result<void> run_pin_action(const PinActionSteps& steps, RgbaView image, const std::string& action);

// The same with the application's clipboard, save folder, dialog, history and toasts, after
// reading the current settings. Blocking.
Result<void> run_pin_action(shell::App& app, RgbaView image, const std::string& action);

// Runs an action on a pin's image: (image, action).
using PinActionRunner = std::function<Result<void>(RgbaView, const std::string&)>;

// Takes a hold on the image of the pin with the label out of the pins map and runs the action on it on
// a blocking thread, without holding the pins lock, and waits for it. "Pin not found" when the map
// has no such pin; a runner that dies answers with the runtime's text for the failed task.
Result<void> pin_action(CaptureState& state, const std::string& label, const std::string& action,
                        const PinActionRunner& run);

// The pin_action command for the pin window with the label. Runs on the runtime.
Result<void> pin_action(shell::App& app, const std::string& label, const std::string& action);

} // namespace glintra
