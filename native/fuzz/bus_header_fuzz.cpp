// Any bytes as what the session bus sends the launcher: the header of the message they begin with is
// complete, incomplete or malformed, never read beyond the bytes; a complete message stays complete,
// with the same header, when cut to its own size, and no shorter cut of it is complete.
#include "fuzz_support.h"
#include "shell/services/bus_wire.h"

#include <span>

using fuzz::require;
using shell::bus_wire::Header;
using shell::bus_wire::Parse;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    Header header;
    if (shell::bus_wire::parse_header(bytes, header) != Parse::complete)
        return 0;
    require(header.size >= 16 && header.size <= size);

    Header alone;
    require(shell::bus_wire::parse_header(bytes.first(header.size), alone) == Parse::complete);
    require(alone.type == header.type && alone.reply_serial == header.reply_serial &&
            alone.error_name == header.error_name && alone.size == header.size);
    Header cut;
    require(shell::bus_wire::parse_header(bytes.first(header.size - 1), cut) == Parse::incomplete);
    return 0;
}
