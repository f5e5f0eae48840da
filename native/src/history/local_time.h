#pragma once
// One instant of the local clock as the history and the file names use it: the broken-down local
// time (with its UTC offset and zone name) plus the nanoseconds of the second.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace glintra {

struct LocalDateTime {
    // As localtime_r fills it: tm_gmtoff is the UTC offset in seconds, tm_zone the zone's abbreviation.
    std::tm fields{};
    std::uint32_t nanosecond = 0; // 0 … 999 999 999
};

// The local date-time of an instant, in the process's time zone. Any thread.
LocalDateTime to_local(std::chrono::system_clock::time_point instant);
// The local date-time now. Any thread.
LocalDateTime local_now();

// RFC 3339 with the fraction only when it is not zero (3, 6 or 9 digits, the shortest that is
// exact) and the offset as ±hh:mm, never "Z": 2025-01-31T14:05:09.120+01:00.
std::string format_created_at(const LocalDateTime& moment);

} // namespace glintra
