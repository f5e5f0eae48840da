// Any bytes as the XSETTINGS property another client (the desktop's settings daemon) stores: the
// window-scaling setting is read, or found absent or malformed, never beyond the bytes; a setting
// found stays the same whatever follows it.
#include "capture/x11_decode.h"
#include "fuzz_support.h"

#include <vector>

using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::string_view name = "Gdk/WindowScalingFactor";
    const std::span<const std::uint8_t> value(data, size);
    const auto scale = glintra::x11::xsettings_integer(value, name);
    if (!scale)
        return 0;
    std::vector<std::uint8_t> longer(value.begin(), value.end());
    longer.resize(size + 64, 0xff);
    require(glintra::x11::xsettings_integer(longer, name) == scale);
    return 0;
}
