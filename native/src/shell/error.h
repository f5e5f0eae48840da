#pragma once
// The shell's error value: one text, made where the failure happened, and the system's error number
// when the system refused. Every fallible shell operation returns shell::Result<T>.
#include <expected>
#include <string>

namespace shell {

struct Error {
    std::string text;
    // The system's error number (errno) when the system refused a step, else 0. Callers that show
    // only the system's own text, or that tell failures apart, read it here.
    int os_error = 0;
};

template <class T> using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text, int os_error = 0) {
    return std::unexpected(Error{std::move(text), os_error});
}

} // namespace shell
