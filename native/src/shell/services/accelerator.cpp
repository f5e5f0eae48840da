/*
 * Parses accelerator text such as "ctrl + Shift + a" into a Shortcut and writes a Shortcut back as
 * canonical text. The two tables map lower-case spellings to a canonical name and an X keysym,
 * while letters, digits and F keys are computed from consecutive keysym ranges instead of being
 * listed. parse_accelerator splits on "+", trims and lower-cases each token, ORs modifier bits and
 * accepts one key last. key_text reverses the key lookup for Shortcut::text, so any accepted
 * spelling comes back in one fixed form.
 */
#include "shell/services/accelerator.h"

#include <X11/keysym.h>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <fmt/format.h>
#include <optional>

namespace shell {

namespace {

// ---- Names

struct Name {
    std::string_view name; // lower case; the first entry of a key is its canonical spelling
    // key_text returns this for a keysym. It takes the first table entry with a matching value, so
    // every spelling of one key must carry the same canonical name.
    std::string_view canonical;
    std::uint32_t value;
};

// Several spellings share one bit, so "ctrl+control+a" ORs ModControl twice and gives the same
// shortcut as "ctrl+a".
constexpr std::array<Name, 8> modifier_names{{
    {"cmdorctrl", "Ctrl", ModControl},
    {"commandorcontrol", "Ctrl", ModControl},
    {"ctrl", "Ctrl", ModControl},
    {"control", "Ctrl", ModControl},
    {"shift", "Shift", ModShift},
    {"alt", "Alt", ModAlt},
    {"super", "Super", ModSuper},
    {"meta", "Super", ModSuper},
}};

// Holds only the keys not derived arithmetically in key_from_name. "+" has no character entry
// because it separates tokens, so the plus key can only be written "plus".
constexpr Name key_names[] = {
    {"printscreen", "PrintScreen", XK_Print},
    {"print", "PrintScreen", XK_Print},
    {"space", "Space", XK_space},
    {"insert", "Insert", XK_Insert},
    {"home", "Home", XK_Home},
    {"end", "End", XK_End},
    {"pageup", "PageUp", XK_Page_Up},
    {"pagedown", "PageDown", XK_Page_Down},
    {"up", "Up", XK_Up},
    {"down", "Down", XK_Down},
    {"left", "Left", XK_Left},
    {"right", "Right", XK_Right},
    {"enter", "Enter", XK_Return},
    {"return", "Enter", XK_Return},
    {"escape", "Escape", XK_Escape},
    {"esc", "Escape", XK_Escape},
    {"tab", "Tab", XK_Tab},
    {"backspace", "Backspace", XK_BackSpace},
    {"delete", "Delete", XK_Delete},
    {"del", "Delete", XK_Delete},
    {"minus", "Minus", XK_minus},
    {"-", "Minus", XK_minus},
    {"equal", "Equal", XK_equal},
    {"=", "Equal", XK_equal},
    {"plus", "Plus", XK_plus},
    {"comma", "Comma", XK_comma},
    {",", "Comma", XK_comma},
    {"period", "Period", XK_period},
    {".", "Period", XK_period},
    {"slash", "Slash", XK_slash},
    {"/", "Slash", XK_slash},
    {"backslash", "Backslash", XK_backslash},
    {"\\", "Backslash", XK_backslash},
    {"semicolon", "Semicolon", XK_semicolon},
    {";", "Semicolon", XK_semicolon},
    {"quote", "Quote", XK_apostrophe},
    {"'", "Quote", XK_apostrophe},
    {"bracketleft", "BracketLeft", XK_bracketleft},
    {"[", "BracketLeft", XK_bracketleft},
    {"bracketright", "BracketRight", XK_bracketright},
    {"]", "BracketRight", XK_bracketright},
    {"backquote", "Backquote", XK_grave},
    {"`", "Backquote", XK_grave},
};

// Strips the same four white-space characters from both ends. Text that is all white space gives
// an empty view, which the parser treats as a missing token.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Only ASCII A–Z are changed. Other bytes pass through, so a non-ASCII name never matches any
// table entry.
std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// "b" gives XK_a + 1 and "7" gives XK_0 + 7. For "f12", atoi reads 12 and gives XK_F1 + 11. "f0"
// and "f01" fail the leading-zero test, and "f25" passes the digit test but fails the range, so it
// falls through to the table and is unknown.
std::optional<std::uint32_t> key_from_name(const std::string& name) {
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z')
        return XK_a + (name[0] - 'a');
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9')
        return XK_0 + (name[0] - '0');
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
        std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        name[1] != '0') {
        const int number = std::atoi(name.c_str() + 1);
        if (number >= 1 && number <= 24)
            return XK_F1 + (number - 1);
    }
    for (const auto& entry : key_names)
        if (entry.name == name)
            return entry.value;
    return std::nullopt;
}

// Letters come back upper case, so XK_a prints "A". A keysym outside the ranges and the table
// prints as hexadecimal, which key_from_name does not accept as input.
std::string key_text(std::uint32_t key) {
    if (key >= XK_a && key <= XK_z)
        return std::string(1, static_cast<char>('A' + (key - XK_a)));
    if (key >= XK_0 && key <= XK_9)
        return std::string(1, static_cast<char>('0' + (key - XK_0)));
    if (key >= XK_F1 && key <= XK_F24)
        return fmt::format("F{}", key - XK_F1 + 1);
    for (const auto& entry : key_names)
        if (entry.value == key)
            return std::string(entry.canonical);
    return fmt::format("0x{:x}", key);
}

} // namespace

// The order is fixed whatever the input order was: modifiers ModShift|ModControl with key XK_2
// give "Ctrl+Shift+2".
std::string Shortcut::text() const {
    std::string out;
    for (const auto& [bit, name] : {std::pair{ModControl, "Ctrl"}, std::pair{ModSuper, "Super"},
                                    std::pair{ModAlt, "Alt"}, std::pair{ModShift, "Shift"}}) {
        if (modifiers & bit) {
            out += name;
            out += '+';
        }
    }
    return out + key_text(key);
}

// key_token holds the key's spelling as typed, so later errors can quote it. A modifier after it,
// or a second key, ends the parse.
Result<Shortcut> parse_accelerator(std::string_view text) {
    // Checked first so that blank input gets its own message rather than the empty-token one.
    if (trim(text).empty())
        return fail("empty accelerator");
    Shortcut shortcut;
    std::optional<std::string> key_token;
    std::size_t start = 0;
    for (;;) {
        const auto plus = text.find('+', start);
        // With no further "+", a length of npos takes the rest of the text.
        const auto token = trim(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
        // Catches "ctrl++", "+a" and "a+", so "+" can never itself be a key.
        if (token.empty())
            return fail("empty key name next to \"+\"");
        const std::string name = lower(token);

        // Modifiers are looked up before keys, so a name in both tables would always count as a
        // modifier.
        const auto modifier = std::find_if(modifier_names.begin(), modifier_names.end(),
                                           [&](const Name& entry) { return entry.name == name; });
        if (modifier != modifier_names.end()) {
            // "a+ctrl" ends here because the key was already seen.
            if (key_token)
                return fail(fmt::format("modifier \"{}\" after the key \"{}\"; modifiers come first", token,
                                        *key_token));
            shortcut.modifiers |= modifier->value;
        } else {
            if (key_token)
                return fail(fmt::format("more than one key: \"{}\" and \"{}\"", *key_token, token));
            const auto key = key_from_name(name);
            if (!key)
                return fail(fmt::format("unknown key \"{}\"", token));
            shortcut.key = *key;
            key_token = std::string(token);
        }
        if (plus == std::string_view::npos)
            break;
        start = plus + 1;
    }
    // "ctrl+shift" reaches the end with modifiers only.
    if (!key_token)
        return fail("no key after the modifiers");
    // Modifiers go in the high 32 bits and the key in the low 32: Ctrl (1) with XK_a (0x61) gives
    // 0x100000061. Equal shortcuts therefore have equal ids.
    shortcut.id = (static_cast<std::uint64_t>(shortcut.modifiers) << 32) | shortcut.key;
    return shortcut;
}

} // namespace shell
