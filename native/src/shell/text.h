#pragma once
// Small text helpers for what the shell and the program show or record. Pure; any thread.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The text itself when it has at most max_bytes bytes; else its longest start that leaves room for
// "…" within max_bytes, cut between UTF-8 characters, followed by "…". max_bytes is at least 3.
std::string ellipsize(std::string_view text, std::size_t max_bytes);

// The length in bytes of the control character (U+0000–U+001F, U+007F–U+009F in UTF-8) that starts
// at text[at], or 0 when none does.
std::size_t control_character_at(std::string_view text, std::size_t at);

// The pieces of a list of NUL-terminated texts, as /proc/<pid>/cmdline holds a program's arguments;
// a last piece without its NUL counts as well.
std::vector<std::string> split_nul_terminated(std::string_view list);

} // namespace shell
