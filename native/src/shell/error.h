#pragma once
// The shell's error value: one text, made where the failure happened. Every fallible shell
// operation returns shell::Result<T>.
#include <expected>
#include <string>

namespace shell {

struct Error {
    std::string text;
};

template <class T> using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error{std::move(text)}); }

} // namespace shell
