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

} // namespace shell
