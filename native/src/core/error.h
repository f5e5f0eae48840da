#pragma once
// The program's error value: it keeps the kind of failure it came from and has one text,
// app_error_text, which is all that ever leaves the native half.
#include "shell/error.h"

#include <expected>
#include <string>
#include <system_error>
#include <variant>

namespace glintra {

// An operating-system I/O failure (errno), or an I/O failure described by its own text.
struct IoError {
    std::error_code code;
    std::string text; // used when code is empty
    static IoError from_errno(int number) { return {std::error_code(number, std::generic_category()), {}}; }
    static IoError last() { return from_errno(errno); }
};
// A PNG or JPEG codec failure, with the codec's text.
struct ImageError {
    std::string text;
};
// Any other failure (the JSON writer's), its outermost message only.
struct OtherError {
    std::string text;
};

class AppError {
  public:
    enum class Kind { Message, Io, Image, Shell, Other };

    AppError(std::string message) : value_(std::move(message)) {}
    AppError(const char* message) : value_(std::string(message)) {}
    AppError(IoError io) : value_(std::move(io)) {}
    AppError(std::error_code code) : value_(IoError{code, {}}) {}
    AppError(ImageError image) : value_(std::move(image)) {}
    AppError(shell::Error shell) : value_(std::move(shell)) {}
    AppError(OtherError other) : value_(std::move(other)) {}

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    friend std::string app_error_text(const AppError& error);

  private:
    std::variant<std::string, IoError, ImageError, shell::Error, OtherError> value_;
};

std::string app_error_text(const AppError& error);

template <class T> using Result = std::expected<T, AppError>;

inline std::unexpected<AppError> fail(AppError error) {
    return std::unexpected(std::move(error));
}

// A failure of the shell's file-system steps as the program's I/O error: one the system refused
// keeps the system's text alone ("File exists (os error 17)"), as the program reports its own files.
inline AppError io_error(shell::Error error) {
    if (error.os_error != 0)
        return IoError::from_errno(error.os_error);
    return AppError(std::move(error));
}

// Carries a shell result over into the program's result type.
template <class T> Result<T> from_shell(shell::Result<T> r) {
    if (!r)
        return std::unexpected(AppError(std::move(r.error())));
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*r);
}

} // namespace glintra
