#pragma once
// Accelerator texts ("CmdOrCtrl+Shift+2") parsed into shortcut values and written back in their
// canonical form. Pure: no X connection, any thread.
#include "shell/error.h"

#include <cstdint>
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

// Accelerator text → shortcut. Tokens are joined by "+", the modifiers first and exactly one key
// last; names are case-insensitive and white space around each token is ignored.
// Modifiers: CmdOrCtrl, CommandOrControl, Ctrl, Control, Shift, Alt, Super, Meta.
// Keys: A–Z, 0–9, F1–F24, PrintScreen, Space, Insert, Home, End, PageUp, PageDown, Up, Down, Left,
// Right, Enter, Escape, Tab, Backspace, Delete, and punctuation by name (Minus, Equal, Comma, Period,
// Slash, Backslash, Semicolon, Quote, BracketLeft, BracketRight, Backquote) or by its character.
// The error is a short message that does not repeat the text.
Result<Shortcut> parse_accelerator(std::string_view text);

} // namespace shell
