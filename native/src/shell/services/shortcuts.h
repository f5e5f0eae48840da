#pragma once
// Global shortcuts: accelerator texts ("CmdOrCtrl+Shift+2") parsed into shortcut values, and key
// grabs on the X11 root window that report presses and releases wherever the focus is.
//
// Threading: the service owns an X connection and a thread of its own. Only that thread touches the
// connection: register_shortcut and unregister_all, called from any thread (normally the main
// thread), queue their request, wake the service thread through a pipe and wait for its answer.
// Key events are delivered to the handler on the service thread; the handler must not wait for the
// main thread (a register call there may be waiting for this thread).
#include "shell/app.h"
#include "shell/error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace shell {

// Modifier bits of a shortcut.
enum ShortcutModifier : std::uint32_t {
    ModControl = 1u << 0,
    ModShift = 1u << 1,
    ModAlt = 1u << 2,
    ModSuper = 1u << 3,
};

// A parsed accelerator: a set of modifiers, one key (an X keysym) and an identifier made from both.
// Two accelerators that differ only in spelling ("ctrl+a", "Control + A") give equal shortcuts.
struct Shortcut {
    std::uint32_t modifiers = 0;
    std::uint32_t key = 0;
    std::uint64_t id = 0;

    // The canonical text, modifiers in the order Ctrl, Super, Alt, Shift: "Ctrl+Shift+2".
    std::string text() const;
    bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState { Pressed, Released };

// Accelerator text → shortcut. Tokens are joined by "+", the modifiers first and exactly one key
// last; names are case-insensitive and white space around each token is ignored.
// Modifiers: CmdOrCtrl, CommandOrControl, Ctrl, Control, Shift, Alt, Super, Meta.
// Keys: A–Z, 0–9, F1–F24, PrintScreen, Space, Insert, Home, End, PageUp, PageDown, Up, Down, Left,
// Right, Enter, Escape, Tab, Backspace, Delete, and punctuation by name (Minus, Equal, Comma, Period,
// Slash, Backslash, Semicolon, Quote, BracketLeft, BracketRight, Backquote) or by its character.
// The error is a short message that does not repeat the text.
Result<Shortcut> parse_accelerator(std::string_view text);

class GlobalShortcutService final : public Service {
  public:
    // Called on the service thread for every press and release of a registered shortcut. A held key
    // gives one press, not one per auto-repeat.
    using Handler = std::function<void(const Shortcut&, ShortcutState)>;

    // display_name: the X display to open; empty means $DISPLAY.
    explicit GlobalShortcutService(Handler handler, std::string display_name = {});
    ~GlobalShortcutService() override;

    std::string name() const override { return "global-shortcut"; }
    // Starts the service thread. Without an X display the service still starts; every registration
    // then fails with the reason.
    Result<void> start(App& app) override;
    void stop(App& app) override;

    // start and stop without an application (tests, tools). launch is idempotent.
    Result<void> launch();
    void shutdown();

    // Grabs the shortcut's key with its modifiers, in every combination of CapsLock and NumLock.
    // Fails, leaving nothing grabbed for it, when another client holds any of the combinations, when
    // the key is not on the keyboard, or when this service already holds the shortcut. Any thread.
    Result<void> register_shortcut(const Shortcut& shortcut);
    // parse_accelerator, then register_shortcut. Any thread.
    Result<void> register_accelerator(std::string_view text);
    // Releases every grab of this service. Any thread.
    void unregister_all();
    bool is_registered(const Shortcut& shortcut) const; // any thread

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace shell
