// Any text as the session bus address the environment names (DBUS_SESSION_BUS_ADDRESS): the first
// Unix socket it names, with a path, or none; the addresses after the first one that names a socket
// never change which.
#include "fuzz_support.h"
#include "shell/services/bus_wire.h"

#include <string>

using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string address(fuzz::text(data, size));
    const auto socket = shell::bus_wire::unix_socket(address);
    if (!socket)
        return 0;
    require(!socket->path.empty());
    const auto followed = shell::bus_wire::unix_socket(address + ";unix:path=/elsewhere");
    require(followed && followed->path == socket->path && followed->abstract == socket->abstract);
    return 0;
}
