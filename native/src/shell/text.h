#pragma once
// Small text helpers for what the shell and the program show or record. Pure; any thread.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The value of a hexadecimal digit of either case; -1 for any other character.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The text itself when it has at most max_bytes bytes; else its longest start that leaves room for
// "…" within max_bytes, cut between UTF-8 characters, followed by "…". max_bytes is at least 3.
std::string ellipsize(std::string_view text, std::size_t max_bytes);

// The length in bytes of the control character (U+0000–U+001F, U+007F–U+009F in UTF-8) that starts
// at text[at], or 0 when none does.
std::size_t control_character_at(std::string_view text, std::size_t at);

// The pieces of a list of NUL-terminated texts, as /proc/<pid>/cmdline holds a program's arguments;
// a last piece without its NUL counts as well.
std::vector<std::string> split_nul_terminated(std::string_view list);

// The UTF-8 sequence that starts a non-empty text: its code point and length when it is well formed;
// else the length of its maximal ill-formed subpart (at least 1) and valid false.
struct Utf8Sequence {
    char32_t code_point;
    std::size_t length;
    bool valid;
};
Utf8Sequence utf8_sequence(std::string_view text);

// Text of raw bytes with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal
// subpart, the way the Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);

} // namespace shell
