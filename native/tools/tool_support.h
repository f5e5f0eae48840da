#pragma once
// Helpers shared by the build-time generators: whole-file input and output, and byte arrays written
// as source text.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

template <typename T> using Result = std::expected<T, std::string>;

inline Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected("cannot open " + path.string());
    }
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        return std::unexpected("cannot read " + path.string());
    }
    return bytes;
}

inline Result<void> write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        return std::unexpected("cannot write " + path.string());
    }
    return {};
}

// Bytes as a sequence of adjacent string literals. The compiler reads a string literal far faster than
// a brace list of numbers, which matters for arrays of hundreds of kilobytes. Every escape is a full
// three-digit octal one, so a digit that follows it can never be taken as part of it; '?' is escaped
// too, so no trigraph can form. The literal's terminating NUL is not part of the data.
inline std::string byte_literal(std::span<const std::uint8_t> bytes, std::string_view indent = "    ") {
    constexpr std::size_t line_width = 100;
    std::string text;
    text.reserve(bytes.size() * 3 + bytes.size() / 24 + 8);
    std::string line;
    auto flush = [&] {
        text += indent;
        text += '"';
        text += line;
        text += "\"\n";
        line.clear();
    };
    for (std::uint8_t byte : bytes) {
        bool plain = byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\' && byte != '?';
        if (plain) {
            line += static_cast<char>(byte);
        } else {
            line += '\\';
            line += static_cast<char>('0' + (byte >> 6));
            line += static_cast<char>('0' + ((byte >> 3) & 7));
            line += static_cast<char>('0' + (byte & 7));
        }
        if (line.size() >= line_width) {
            flush();
        }
    }
    if (!line.empty() || text.empty()) {
        flush();
    }
    return text;
}

// A qualified C++ function name split into its namespace ("" at global scope) and its own name.
struct QualifiedName {
    std::string name_space;
    std::string name;
};

inline bool is_identifier(std::string_view text) {
    if (text.empty() || (text[0] >= '0' && text[0] <= '9')) {
        return false;
    }
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Accepts "name" and "outer::inner::name"; anything else would generate code that does not compile,
// far from the call that caused it.
inline Result<QualifiedName> split_qualified_name(const std::string& qualified) {
    QualifiedName result;
    std::string_view rest = qualified;
    for (auto at = rest.find("::"); at != std::string_view::npos; at = rest.find("::")) {
        if (!is_identifier(rest.substr(0, at))) {
            break;
        }
        if (!result.name_space.empty()) {
            result.name_space += "::";
        }
        result.name_space += rest.substr(0, at);
        rest.remove_prefix(at + 2);
    }
    if (!is_identifier(rest)) {
        return std::unexpected("not a C++ function name: \"" + qualified + "\"");
    }
    result.name = rest;
    return result;
}

} // namespace tools
