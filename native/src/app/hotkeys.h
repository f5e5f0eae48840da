#pragma once
// The three global hotkeys: registering them from the settings, remembering which shortcut starts
// which kind of capture, and answering the key events.
#include "capture/mode.h"
#include "core/error.h"
#include "core/settings.h"
#include "shell/mutex.h"
#include "shell/services/shortcuts.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {
class App;
}

namespace glintra {

struct HotkeyBinding {
    shell::Shortcut shortcut;
    CaptureMode mode;
    bool operator==(const HotkeyBinding&) const = default;
};

// Starts a capture of a mode after a delay in whole seconds; returns at once.
using CaptureTrigger = std::function<void(CaptureMode mode, std::uint8_t delay_seconds)>;

// The bindings of the last fully successful register_hotkeys, in the order area, fullscreen, window,
// and the capture entry that a hotkey press calls (set once when the state is made).
class HotkeyState {
  public:
    HotkeyState() = default;
    explicit HotkeyState(CaptureTrigger trigger) : trigger_(std::move(trigger)) {}

    shell::Mutex<std::vector<HotkeyBinding>> bindings;
    const CaptureTrigger& trigger() const { return trigger_; }

  private:
    const CaptureTrigger trigger_;
};

// What register_hotkeys needs from the global-shortcut service; tests give a fake.
class ShortcutRegistrar {
  public:
    virtual ~ShortcutRegistrar() = default;
    virtual void unregister_all() = 0;
    virtual shell::Result<void> register_shortcut(const shell::Shortcut& shortcut) = 0;
};

// Unregisters every shortcut, then registers hotkeyArea, hotkeyFullscreen and hotkeyWindow in that
// order, skipping blank texts. The first failure ends the call with its text
//   Invalid shortcut "<text>": <parser's message>
//   Shortcut "<text>" is unavailable: <service's message>
// and leaves state's list as it was (the shortcuts registered before the failure stay registered).
// On success the list is replaced, unless its lock is poisoned. Main thread.
Result<void> register_hotkeys(ShortcutRegistrar& registrar, HotkeyState& state, const Settings& settings);
// The same with the application's global-shortcut service and HotkeyState; on a desktop where
// hotkeys cannot exist, a record with any hotkey fails with hotkeys_unavailable's text.
Result<void> register_hotkeys(shell::App& app, const Settings& settings);

// Why no global hotkey can exist on this desktop, with what to do instead (a Wayland session gives
// keys to programs only through its own keyboard settings); none on X11. Any thread.
std::optional<std::string> hotkeys_unavailable();

// hotkeys_unavailable's text on a Wayland desktop, and the same advice in words that fit a toast's pill.
inline constexpr std::string_view no_hotkeys_on_wayland =
    "Global hotkeys are not available in a Wayland session: bind \"glintra --capture\" to a key in your "
    "desktop's keyboard settings";
inline constexpr std::string_view no_hotkeys_on_wayland_toast = "Bind a key to glintra --capture";

std::shared_ptr<HotkeyState> hotkey_state(shell::App& app);

// A key event of the global-shortcut service: a press of a bound shortcut starts its capture at once
// through the state's trigger; releases and unbound shortcuts do nothing. Service thread; the lock
// is released before the trigger runs.
void on_global_shortcut(HotkeyState& state, const shell::Shortcut& shortcut, shell::ShortcutState event);
void on_global_shortcut(shell::App& app, const shell::Shortcut& shortcut, shell::ShortcutState event);

// While a window records a shortcut, the hotkeys let their keys go so that the press reaches it
// rather than starting a capture; they come back once it stops, or its window or page is gone.
// Main thread.
void suspend_hotkeys(shell::App& app, const std::string& window_label, bool suspended);

} // namespace glintra
