/*
 * Runs the actions of a pin's context menu. The first `run_pin_action` picks the action by name
 * and calls the injected steps in order; the second wires those steps to the clipboard, save
 * folder, dialog, history and toasts. `pin_action` takes a shared hold on the pin's image under
 * the pins lock, drops the lock, runs the runner on a blocking thread and waits for it; the app
 * overload also logs a failure.
 */
#include "app/pin_actions.h"

#include "app/files_app.h"
#include "app/requests.h"
#include "app/settings_app.h"
#include "history/history.h"
#include "output/codec.h"
#include "output/files.h"
#include "overlay/toast.h"
#include "shell/log.h"
#include "shell/runtime.h"

namespace glintra {

// The poisoned-lock value carries nothing this error needs, so it is ignored.
AppError pin_lock_poisoned(shell::Poisoned) {
    return AppError("Pin lock poisoned");
}

Result<void> run_pin_action(const PinActionSteps& steps, RgbaView image, const std::string& action) {
    if (action == "save_as")
        return steps.save_as(image);
    if (action == "copy") {
        // A pin's copy never writes an auto-saved copy.
        if (auto copied = steps.copy(image); !copied)
            return copied;
        steps.toast("Copied to clipboard");
        return {};
    }
    if (action == "save") {
        // A failed save stops here, so nothing is recorded in history and no toast is shown.
        auto path = steps.save(image);
        if (!path)
            return fail(path.error());
        // The file is saved even when the history cannot take it: the toast says both.
        if (auto recorded = steps.record(*path, image.width, image.height); !recorded)
            steps.toast(not_in_history(saved_toast_text(*path), recorded.error()));
        else
            steps.toast(saved_toast_text(*path));
        return {};
    }
    return fail("Unknown pin action");
}

Result<void> run_pin_action(shell::App& app, RgbaView image, const std::string& action) {
    // Settings are read once, so every step of this action sees the same values. The lambdas
    // capture `settings` and `app` by reference, which holds only because `run_pin_action`
    // finishes before this function returns.
    const Settings settings = current_settings(app);
    PinActionSteps steps;
    steps.save_as = [&](RgbaView img) -> Result<void> {
        auto saved = save_with_dialog(app, img, settings);
        if (!saved)
            return fail(saved.error());
        return {};
    };
    steps.copy = [](RgbaView img) { return copy_image_to_clipboard(img); };
    steps.save = [&](RgbaView img) { return save_to_folder(img, settings); };
    steps.record = [&](const std::filesystem::path& path, std::uint32_t w, std::uint32_t h) -> Result<void> {
        auto recorded = add_history_item(app, path, w, h);
        if (!recorded)
            return fail(recorded.error());
        return {};
    };
    steps.toast = [&](std::string_view text) { show_toast(app, text); };
    return run_pin_action(steps, image, action);
}

Result<void> pin_action(CaptureState& state, const std::string& label, const std::string& action,
                        const PinActionRunner& run) {
    // A second hold on the pin's memory, not a copy: the action may outlive the pin.
    SharedRgba image;
    {
        auto pins = state.pins.lock();
        if (!pins)
            return fail(pin_lock_poisoned(pins.error()));
        auto entry = (*pins)->find(label);
        if (entry == (*pins)->end())
            return fail("Pin not found");
        image = entry->second;
    }
    // `run` and `action` are copied into the task. `.get()` blocks until it ends.
    auto done = shell::runtime::spawn_blocking([run, image = std::move(image), action] {
                    return run(image, action);
                }).get();
    // The outer error means the task itself failed; otherwise the action's own result is passed on
    // unchanged.
    if (!done)
        return fail(done.error());
    return *done;
}

Result<void> pin_action(shell::App& app, const std::string& label, const std::string& action) {
    auto done =
        pin_action(capture_state(app), label, action, [&app](RgbaView image, const std::string& name) {
            return run_pin_action(app, image, name);
        });
    // The pin shows the error; the log keeps it too, as it keeps an overlay's.
    if (!done)
        shell::log::error("glintra_lib", "pin {} failed: {}", action, app_error_text(done.error()));
    return done;
}

} // namespace glintra
