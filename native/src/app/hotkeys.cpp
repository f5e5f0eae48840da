/*
 * Registers the area, fullscreen and window capture hotkeys and turns their key presses back into
 * captures. register_hotkeys drops every grab, parses and registers each non-blank setting through
 * a ShortcutRegistrar, and publishes the new bindings in HotkeyState only when all of them
 * succeed. The application overload first refuses on a Wayland desktop, then adapts the
 * global-shortcut service through ServiceRegistrar. on_global_shortcut reads the bindings under
 * their lock to find a press's mode, then calls the state's trigger after the lock is released.
 */
#include "app/hotkeys.h"

#include "shell/app.h"
#include "shell/main_thread.h"
#include "shell/window.h"

#include <fmt/format.h>
#include <optional>

namespace glintra {

namespace {

// A missing service makes unregistering a no-op and every registration fail with a message.
class ServiceRegistrar final : public ShortcutRegistrar {
  public:
    explicit ServiceRegistrar(shell::GlobalShortcutService* service) : service_(service) {}
    void unregister_all() override {
        if (service_)
            service_->unregister_all();
    }
    shell::Result<void> register_shortcut(const shell::Shortcut& shortcut) override {
        if (!service_)
            return shell::fail("the global-shortcut service is not registered");
        return service_->register_shortcut(shortcut);
    }

  private:
    shell::GlobalShortcutService* service_;
};

} // namespace

Result<void> register_hotkeys(ShortcutRegistrar& registrar, HotkeyState& state, const Settings& settings) {
    // Done first, so a hotkey that was cleared or changed in the settings no longer stays grabbed.
    registrar.unregister_all();

    const std::pair<const std::string&, CaptureMode> hotkeys[] = {
        {settings.hotkey_area, CaptureMode::Area},
        {settings.hotkey_fullscreen, CaptureMode::Fullscreen},
        {settings.hotkey_window, CaptureMode::Window},
    };
    // Built aside and stored only after the loop, so a failure leaves the old list in place.
    std::vector<HotkeyBinding> bindings;
    for (const auto& [text, mode] : hotkeys) {
        if (is_blank(text))
            continue;
        // The parser gets the text as stored, spaces and all.
        auto shortcut = shell::parse_accelerator(text);
        if (!shortcut)
            return fail(fmt::format("Invalid shortcut \"{}\": {}", text, shortcut.error().text));
        if (auto registered = registrar.register_shortcut(*shortcut); !registered)
            return fail(fmt::format("Shortcut \"{}\" is unavailable: {}", text, registered.error().text));
        bindings.push_back({*shortcut, mode});
    }

    // With a poisoned lock the list stays as it was, yet the call reports success.
    if (auto guard = state.bindings.lock())
        **guard = std::move(bindings);
    return {};
}

std::shared_ptr<HotkeyState> hotkey_state(shell::App& app) {
    return app.state<HotkeyState>();
}

std::optional<std::string> hotkeys_unavailable() {
    // Key grabs need an X server.
    if (!shell::run_on_main([] { return shell::wayland_display(); }))
        return std::nullopt;
    return std::string(no_hotkeys_on_wayland);
}

Result<void> register_hotkeys(shell::App& app, const Settings& settings) {
    // Only a record with some hotkey is refused on Wayland; an empty one still goes on to
    // unregister every grab.
    const bool any = !is_blank(settings.hotkey_area) || !is_blank(settings.hotkey_fullscreen) ||
                     !is_blank(settings.hotkey_window);
    if (any) {
        if (auto unavailable = hotkeys_unavailable())
            return fail(std::move(*unavailable));
    }
    ServiceRegistrar registrar(app.service<shell::GlobalShortcutService>());
    auto state = hotkey_state(app);
    // Without a registered state there is no list to keep; the grabs are still made.
    HotkeyState detached;
    return register_hotkeys(registrar, state ? *state : detached, settings);
}

void on_global_shortcut(HotkeyState& state, const shell::Shortcut& shortcut, shell::ShortcutState event) {
    // Only presses start a capture.
    if (event == shell::ShortcutState::Released)
        return;
    std::optional<CaptureMode> mode;
    {
        auto guard = state.bindings.lock();
        if (!guard)
            return;
        for (const auto& binding : **guard) {
            if (binding.shortcut == shortcut) {
                mode = binding.mode;
                break;
            }
        }
    }
    // A state made without a trigger has an empty one, and the press is then ignored. A hotkey
    // capture starts with no delay.
    if (mode && state.trigger())
        state.trigger()(*mode, 0);
}

void on_global_shortcut(shell::App& app, const shell::Shortcut& shortcut, shell::ShortcutState event) {
    if (auto state = hotkey_state(app))
        on_global_shortcut(*state, shortcut, event);
}

void suspend_hotkeys(shell::App& app, const std::string& window_label, bool suspended) {
    auto* service = app.service<shell::GlobalShortcutService>();
    // Without the service there is nothing to suspend or resume.
    if (!service)
        return;
    if (suspended)
        service->suspend(window_label);
    else
        service->resume(window_label);
}

} // namespace glintra
