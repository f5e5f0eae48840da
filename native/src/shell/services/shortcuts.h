#pragma once
// Global shortcuts: key grabs on the X11 root window that report presses and releases of parsed
// accelerators (accelerator.h) wherever the focus is.
//
// Threading: the service owns an xcb connection and a thread of its own. Only that thread touches the
// connection, and no Xlib: a refused grab's error comes back to the grab itself, and Xlib's
// process-wide error handler stays the main thread's. register_shortcut and unregister_all, called from any
// thread (normally the main thread), queue their request, wake the service thread through a pipe and wait for
// its answer. Key events are delivered to the handler on the service thread; the handler must not wait for
// the main thread (a register call there may be waiting for this thread).
#include "shell/app.h"
#include "shell/error.h"
#include "shell/services/accelerator.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace shell {

enum class ShortcutState { Pressed, Released };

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

    // Lets every grab go while a holder (a window's label) asks for it: the shortcuts' keys then
    // reach the focused window like any other key, and no event is delivered for them. The grabs
    // come back once the last holder resumes, or its window closes or its page goes. Registrations
    // made meanwhile are checked as usual and grabbed when the grabs come back; a shortcut that
    // another client took in the meantime is dropped with a warning. Main thread.
    void suspend(const std::string& holder);
    void resume(const std::string& holder);
    void page_gone(App& app, const std::string& label) override;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace shell
