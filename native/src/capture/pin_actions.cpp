/*
 * pin_action copies a pin's image out of the shared pins map under its lock, runs run_pin_action
 * on that copy as a blocking runtime task, and waits for the result. run_pin_action reads the
 * settings once and dispatches on the action text to the save dialog, the clipboard, or a folder
 * save followed by a history record and a toast.
 */
#include "capture/pin_actions.h"

#include "app/settings.h"
#include "capture/requests.h"
#include "history/history.h"
#include "output/codec.h"
#include "output/files.h"
#include "overlay/toast.h"
#include "shell/runtime.h"

namespace glintra {

Result<void> run_pin_action(shell::App& app, const RgbaBuffer& image, const std::string& action) {
    const Settings settings = current_settings(app);
    if (action == "save_as") {
        auto saved = save_with_dialog(app, image, settings);
        // A failure of the dialog save is passed on as its error; no toast is shown.
        if (!saved) return fail(saved.error());
        return {};
    }
    if (action == "copy") {
        // A pin's copy never writes an auto-saved copy.
        if (auto copied = copy_image_to_clipboard(image); !copied) return copied;
        show_toast(app, "Copied to clipboard");
        return {};
    }
    if (action == "save") {
        auto path = save_to_folder(image, settings);
        if (!path) return fail(path.error());
        // If recording fails after the file was written, the error is returned and no toast
        // appears.
        if (auto recorded = add_history_item(app, *path, image.width, image.height); !recorded) {
            return fail(recorded.error());
        }
        show_toast(app, saved_toast_text(*path));
        return {};
    }
    // Unrecognised text does nothing and reports an error.
    return fail("Unknown pin action");
}

Result<void> pin_action(shell::App& app, const std::string& label, const std::string& action) {
    RgbaBuffer image;
    {
        auto pins = capture_state(app).pins.lock();
        if (!pins) return fail("Pin lock poisoned");
        auto entry = (*pins)->find(label);
        if (entry == (*pins)->end()) return fail("Pin not found");
        image = entry->second;
    }
    // The caller blocks on get() until the task ends. A failure of the task itself is reported
    // first; otherwise the action's own result is returned.
    auto done = shell::runtime::spawn_blocking([&app, image = std::move(image), action] {
                    return run_pin_action(app, image, action);
                }).get();
    if (!done) return fail(done.error());
    return *done;
}

} // namespace glintra
