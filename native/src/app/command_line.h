#pragma once
// The command-line options answered before anything starts: no bus name is taken and nothing is
// handed to a running instance.
#include <optional>
#include <string>
#include <vector>

namespace glintra {

// The text "--help" (or "-h") and "--version" print, for the arguments after the program's name;
// none when the arguments start the program.
std::optional<std::string> command_line_answer(const std::vector<std::string>& args);

} // namespace glintra
