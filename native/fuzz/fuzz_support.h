#pragma once
// What every fuzz target shares: a check that stops the run (and keeps the input) when it fails.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzz {

inline void require(bool condition) {
    if (!condition)
        __builtin_trap();
}

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

} // namespace fuzz
