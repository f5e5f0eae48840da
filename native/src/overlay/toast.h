#pragma once
// Toasts: small windows at the top of the primary monitor that show one message and close
// themselves (the page destroys its own window).
#include "shell/app.h"
#include "shell/window.h"

#include <optional>
#include <string>
#include <string_view>

namespace glintra {

// Every byte but A–Z, a–z, 0–9, "-", ".", "_" and "~" as "%XX" (upper-case hex), up to the first nul
// byte, if any.
std::string percent_encode(std::string_view text);

// The window of a toast: label, page address with the message, attributes and place.
shell::WindowAttributes toast_window_attributes(std::string_view message,
                                                const std::optional<shell::Monitor>& primary);

// Opens a toast. Any thread; failures are only logged.
void show_toast(shell::App& app, std::string_view message);

// Keeps every toast off the screen while one or more live, and gives them back when the last goes:
// a picture of the screen read meanwhile holds none of them. Those on the screen are gone from it
// when the constructor returns; those shown meanwhile (a toast whose page finishes loading, a new
// toast) wait until the last one goes. Any thread.
class ToastsHidden {
  public:
    ToastsHidden();
    ~ToastsHidden();
    ToastsHidden(const ToastsHidden&) = delete;
    ToastsHidden& operator=(const ToastsHidden&) = delete;
};

} // namespace glintra
