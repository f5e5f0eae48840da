#include "output/file_names.h"

#include "shell/text.h"

#include <array>
#include <ctime>
#include <fmt/format.h>
#include <optional>
#include <vector>

namespace glintra {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t cursor = 0;
    for (std::size_t found; (found = text.find(from, cursor)) != std::string::npos;
         cursor = found + from.size()) {
        out.append(text, cursor, found - cursor);
        out.append(to);
    }
    out.append(text, cursor);
    text = std::move(out);
}

// strftime for a format of any length and output of any size. The leading sentinel character tells
// an empty expansion ("%p" in some locales) from one that did not fit.
std::string strftime_piece(const std::string& format, const std::tm& fields) {
    if (format.empty())
        return {};
    const std::string guarded = "\x01" + format;
    // Field widths ("%500Y") make long output possible; past this a group is given up as empty.
    constexpr std::size_t limit = 1 << 20;
    std::vector<char> buffer(format.size() * 4 + 64);
    for (;;) {
        const std::size_t length = std::strftime(buffer.data(), buffer.size(), guarded.c_str(), &fields);
        if (length > 0)
            return std::string(buffer.data() + 1, length - 1);
        if (buffer.size() >= limit)
            return {};
        buffer.resize(buffer.size() * 4);
    }
}

std::string format_group(std::string inner, const std::tm& fields) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> tokens{{
        {"YYYY", "%Y"},
        {"MM", "%m"},
        {"DD", "%d"},
        {"HH", "%H"},
        {"mm", "%M"},
        {"ss", "%S"},
    }};
    for (const auto& [token, conversion] : tokens)
        replace_all(inner, token, conversion);
    // strftime stops at a NUL, so a NUL in the group is kept and the pieces around it formatted apart.
    std::string out;
    std::size_t cursor = 0;
    for (std::size_t nul; (nul = inner.find('\0', cursor)) != std::string::npos; cursor = nul + 1) {
        out += strftime_piece(inner.substr(cursor, nul - cursor), fields);
        out.push_back('\0');
    }
    out += strftime_piece(inner.substr(cursor), fields);
    return out;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The code point of the well-formed UTF-8 sequence text[at, at + length), or none.
std::optional<char32_t> decode_at(std::string_view text, std::size_t at, std::size_t length) {
    const std::string_view sequence = text.substr(at, length);
    if (shell::utf8_lossy(sequence) != sequence)
        return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
    char32_t c = length == 1 ? byte(0) : byte(0) & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i)
        c = c << 6 | (byte(i) & 0x3F);
    return c;
}

std::size_t sequence_length(unsigned char lead) {
    return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
}

std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = sequence_length(static_cast<unsigned char>(text.front()));
        const auto c = decode_at(text, 0, length);
        if (!c || !is_white_space(*c))
            break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        const auto c = decode_at(text, start, text.size() - start);
        if (!c || !is_white_space(*c))
            break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

// Every control character as "-", one for each character.
std::string without_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t length = shell::control_character_at(text, i)) {
            out.push_back('-');
            i += length;
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

} // namespace

std::string expand_file_name(std::string_view pattern, const LocalDateTime& moment) {
    std::string result;
    std::size_t cursor = 0;
    for (;;) {
        const std::size_t open = pattern.find('{', cursor);
        if (open == std::string_view::npos) {
            result.append(pattern.substr(cursor));
            break;
        }
        result.append(pattern.substr(cursor, open - cursor));
        const std::size_t close = pattern.find('}', open + 1);
        if (close == std::string_view::npos) {
            result.append(pattern.substr(open));
            break;
        }
        result += format_group(std::string(pattern.substr(open + 1, close - open - 1)), moment.fields);
        cursor = close + 1;
    }
    for (char& c : result)
        if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos)
            c = '-';
    // Control characters go the same way, after the trim so that white space among them (a final
    // line feed) is trimmed rather than kept as "-". A NUL would cut the name short in the file
    // system and a line feed breaks every list of names.
    return without_control_characters(trim_white_space(result));
}

std::string candidate_name(std::string_view stem, unsigned long n, std::string_view format,
                           std::size_t max_bytes) {
    const std::string suffix = n == 1 ? fmt::format(".{}", format) : fmt::format(" ({}).{}", n, format);
    if (stem.size() + suffix.size() > max_bytes) {
        std::size_t cut = max_bytes > suffix.size() ? max_bytes - suffix.size() : 0;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
            --cut;
        stem = trim_white_space(stem.substr(0, cut));
    }
    return std::string(stem) + suffix;
}

} // namespace glintra
