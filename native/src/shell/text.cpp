/*
 * Byte-level UTF-8 helpers over string_views: ellipsize trims to a byte budget without splitting a
 * character, control_character_at measures C0, DEL and C1 codes, and split_nul_terminated cuts NUL
 * lists. utf8_lossy calls utf8_sequence again and again, copying well-formed sequences and
 * replacing each ill-formed part.
 */
#include "shell/text.h"

namespace shell {

std::string ellipsize(std::string_view text, std::size_t max_bytes) {
    static constexpr std::string_view ellipsis = "\u2026";
    if (text.size() <= max_bytes)
        return std::string(text);
    // The budget left after the three-byte ellipsis: max_bytes 10 gives 7, and if text[7] is a
    // continuation byte, the loop steps back to that character's lead byte so the character is
    // dropped whole.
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
        // With no NUL left, end is npos and end - start wraps to a huge count, which substr clamps
        // to the rest of the list; a trailing NUL adds no empty piece.
        pieces.emplace_back(list.substr(start, end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return pieces;
}

Utf8Sequence utf8_sequence(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return {lead, 1, true};
    std::size_t needed;
    char32_t value;
    // Only the second byte is narrowed, which rejects overlongs (E0 80..9F, F0 80..8F), surrogates
    // (ED A0..BF) and values above U+10FFFF (F4 90..).
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 2, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 3, value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0; // overlong
        if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 4, value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90; // overlong
        if (lead == 0xF4)
            high = 0x8F; // above U+10FFFF
    } else {
        return {0, 1, false};
    }
    for (std::size_t i = 1; i < needed; ++i) {
        const unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
        // Length i covers the lead and the continuation bytes accepted so far: E2 82 41 gives 2.
        if (i >= text.size() || byte(i) < lo || byte(i) > hi)
            return {0, i, false};
        value = (value << 6) | (byte(i) & 0x3F);
    }
    return {value, needed, true};
}

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto sequence = utf8_sequence(bytes);
        if (sequence.valid)
            text.append(bytes.substr(0, sequence.length));
        else
            text += "\xEF\xBF\xBD";
        // Each step removes at least one byte, so the loop ends, and utf8_sequence never sees
        // empty text.
        bytes.remove_prefix(sequence.length);
    }
    return text;
}

} // namespace shell
