#include "core/error.h"

#include <cstring>
#include <fmt/format.h>

namespace glintra {

namespace {

std::string io_text(const IoError& io) {
    if (!io.code)
        return io.text;
    // The system's description of the number, the way the OS reports it ("No such file or directory").
    char buffer[256];
    const char* description = strerror_r(io.code.value(), buffer, sizeof buffer);
    return fmt::format("{} (os error {})", description, io.code.value());
}

} // namespace

std::string app_error_text(const AppError& error) {
    struct Visitor {
        std::string operator()(const std::string& m) const { return m; }
        std::string operator()(const IoError& io) const { return io_text(io); }
        std::string operator()(const ImageError& e) const { return e.text; }
        std::string operator()(const shell::Error& e) const { return e.text; }
        std::string operator()(const OtherError& e) const { return e.text; }
    };
    return std::visit(Visitor{}, error.value_);
}

} // namespace glintra
