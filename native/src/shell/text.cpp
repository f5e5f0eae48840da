#include "shell/text.h"

namespace shell {

std::string ellipsize(std::string_view text, std::size_t max_bytes) {
    static constexpr std::string_view ellipsis = "\u2026";
    if (text.size() <= max_bytes)
        return std::string(text);
    std::size_t cut = max_bytes > ellipsis.size() ? max_bytes - ellipsis.size() : 0;
    // Back over continuation bytes so that no character is split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    std::string out(text.substr(0, cut));
    out += ellipsis;
    return out;
}

std::size_t control_character_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (at >= text.size())
        return 0;
    if (byte(at) < 0x20 || byte(at) == 0x7F)
        return 1;
    // U+0080–U+009F are C2 80 … C2 9F.
    if (byte(at) == 0xC2 && at + 1 < text.size() && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9F)
        return 2;
    return 0;
}

std::vector<std::string> split_nul_terminated(std::string_view list) {
    std::vector<std::string> pieces;
    for (std::size_t start = 0; start < list.size();) {
        const std::size_t end = list.find('\0', start);
        pieces.emplace_back(list.substr(start, end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return pieces;
}

} // namespace shell
