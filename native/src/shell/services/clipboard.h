#pragma once
// The system clipboard: the CLIPBOARD selection of the default display (never the primary selection).
// A handle is opened for one piece of work; what it put on the clipboard is handed to the desktop's
// clipboard manager, when one runs, as the handle is released, so it outlives this program. On a
// Wayland desktop whose compositor offers data control (wlroots), the selection is set through it;
// elsewhere on Wayland only a program the user just gave input to can set it (see needs_input).
// Every call may be made from any thread: the GTK work runs on the main thread and the call waits.
#include "shell/error.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

enum class ClipboardFailure { ContentNotAvailable, NotSupported, Occupied, ConversionFailure, Other };

// The facility's text for a failure; `detail` is the description that follows the text of Other.
std::string clipboard_failure_text(ClipboardFailure failure, std::string_view detail = {});

class Clipboard {
  public:
    // Fails with the NotSupported text when there is no display to hold a clipboard.
    static Result<Clipboard> open();

    // Whether this desktop lets a program set the clipboard only with an input event one of its
    // windows received (Wayland without data control): a setter called with no such event is
    // ignored by the compositor. False on X11.
    static bool needs_input();

    Clipboard(Clipboard&& other) noexcept;
    Clipboard& operator=(Clipboard&&) = delete;
    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;
    // Hands what this handle set to a running clipboard manager; may wait for it (GTK waits at most
    // ten seconds). Without a manager it returns at once.
    ~Clipboard();

    // Offers already encoded PNG bytes under "image/png". Other programs get these very bytes on every
    // request; nothing is encoded again. A width or height of 0 or no bytes is a ConversionFailure;
    // a selection that cannot be taken is Occupied.
    Result<void> set_image_png(std::vector<std::uint8_t> png, std::uint32_t width, std::uint32_t height);
    // Offers UTF-8 text under the usual text targets. Text that is not UTF-8 is a ConversionFailure.
    Result<void> set_text(std::string text);

  private:
    Clipboard() = default;
    bool store_on_release_ = false;
    bool moved_ = false;
};

} // namespace shell
