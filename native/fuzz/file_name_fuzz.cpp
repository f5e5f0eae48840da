// A file-name pattern and a moment, from any bytes: the stem never holds a character a file name
// must not (the nine replaced ones, control characters) nor white space at its ends, and every
// candidate name fits the length it was given, number and extension whole.
#include "fuzz_support.h"
#include "output/file_names.h"
#include "shell/text.h"

#include <string>

using fuzz::require;

namespace {

bool white_space_at_an_end(const std::string& stem) {
    // ASCII white space is enough here: the others are multi-byte and trimmed the same way.
    const auto white = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    return !stem.empty() && (white(stem.front()) || white(stem.back()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6)
        return 0;
    // A moment the clock can give: every field within its range.
    glintra::LocalDateTime moment;
    moment.fields.tm_year = 70 + data[0] * 4; // years since 1900: 1970 to 2990
    moment.fields.tm_mon = data[1] % 12;
    moment.fields.tm_mday = data[2] % 28 + 1;
    moment.fields.tm_hour = data[3] % 24;
    moment.fields.tm_min = data[4] % 60;
    moment.fields.tm_sec = data[5] % 61;
    moment.fields.tm_wday = data[2] % 7;
    moment.fields.tm_yday = data[1] % 12 * 30 + data[2] % 28;
    moment.fields.tm_gmtoff = (data[3] % 27 - 13) * 3600;
    moment.fields.tm_zone = "XYZ";
    const std::string pattern(fuzz::text(data + 6, size - 6));

    const std::string stem = glintra::expand_file_name(pattern, moment);
    for (std::size_t i = 0; i < stem.size(); ++i) {
        require(shell::control_character_at(stem, i) == 0);
        require(std::string_view("\"*/:<>?\\|").find(stem[i]) == std::string_view::npos);
    }
    require(!white_space_at_an_end(stem));

    const std::size_t max = 16 + data[0] % 240;
    for (unsigned long n : {1ul, 2ul, 10000ul}) {
        const std::string name = glintra::candidate_name(stem, n, "png", max);
        const std::string suffix = n == 1 ? ".png" : " (" + std::to_string(n) + ").png";
        require(name.ends_with(suffix));
        require(name.size() <= max);
        require(stem.starts_with(name.substr(0, name.size() - suffix.size())));
    }
    return 0;
}
