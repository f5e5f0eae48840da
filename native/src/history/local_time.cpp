/*
 * Splits a system-clock instant into local broken-down time plus nanoseconds, and formats that as
 * the history's createdAt text. to_local does the split and the zone conversion; format_created_at
 * reads only the stored fields and the offset from them.
 */
#include "history/local_time.h"

#include <cstdlib>
#include <fmt/format.h>

namespace glintra {

LocalDateTime to_local(std::chrono::system_clock::time_point instant) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<nanoseconds>(instant.time_since_epoch());
    // Floor, so that instants before 1970 still get a fraction in 0 … 999 999 999.
    const auto whole = floor<seconds>(since_epoch);
    LocalDateTime moment;
    // The fraction is never negative: -1.25 s floors to -2 s, leaving 750 000 000 ns instead of
    // -250 000 000.
    moment.nanosecond = static_cast<std::uint32_t>((since_epoch - whole).count());
    const std::time_t seconds_since_epoch = static_cast<std::time_t>(whole.count());
    // localtime_r writes into this moment's own tm, so concurrent callers share no buffer.
    localtime_r(&seconds_since_epoch, &moment.fields);
    return moment;
}

LocalDateTime local_now() {
    return to_local(std::chrono::system_clock::now());
}

std::string format_created_at(const LocalDateTime& moment) {
    const std::tm& t = moment.fields;
    std::string fraction;
    const std::uint32_t ns = moment.nanosecond;
    if (ns == 0) {
    } else if (ns % 1'000'000 == 0) {
        // 120 000 000 ns gives ".120", 120 500 000 gives ".120500", 5 ns gives ".000000005".
        fraction = fmt::format(".{:03}", ns / 1'000'000);
    } else if (ns % 1'000 == 0) {
        fraction = fmt::format(".{:06}", ns / 1'000);
    } else {
        fraction = fmt::format(".{:09}", ns);
    }
    // Offsets that are not whole minutes (old local mean times) lose their seconds.
    const long offset = t.tm_gmtoff;
    const long magnitude = std::labs(offset);
    // The sign comes from the offset and the digits from its magnitude: -12600 s gives "-03:30".
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", t.tm_year + 1900, t.tm_mon + 1,
                       t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, fraction, offset < 0 ? '-' : '+',
                       magnitude / 3600, magnitude % 3600 / 60);
}

} // namespace glintra
