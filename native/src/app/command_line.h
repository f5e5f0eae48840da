#pragma once
// The command-line options answered before anything starts: no bus name is taken and nothing is
// handed to a running instance.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace glintra {

// Whether the arguments after the program's name ask for one of those texts (also asked by the
// launcher, which must not hand them to a running instance).
inline bool answered_before_start(const std::vector<std::string>& args) {
    return std::ranges::any_of(
        args, [](const std::string& arg) { return arg == "--help" || arg == "-h" || arg == "--version"; });
}

// The text "--help" (or "-h") and "--version" print, for the arguments after the program's name;
// none when the arguments start the program.
std::optional<std::string> command_line_answer(const std::vector<std::string>& args);

} // namespace glintra
