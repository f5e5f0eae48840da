#pragma once
// Just enough of the D-Bus wire protocol for one method call on the session bus without GIO, whose
// libraries and type system take a launcher longer to load than the whole call takes: where the
// bus listens, a call's bytes, and the header of what comes back. Little-endian out; either order in.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell::bus_wire {

struct UnixSocket {
    std::string path;
    bool abstract = false; // a name in the abstract namespace, not a file
};

// The first Unix socket a bus address names ("unix:path=/run/user/1000/bus,guid=…"; addresses are
// separated by ';'), its escapes resolved. nullopt when it names none (tcp, autolaunch, …).
std::optional<UnixSocket> unix_socket(std::string_view address);

// A message body, marshalled from offset 0 of an 8-aligned body.
class Body {
  public:
    Body& string(std::string_view text);
    Body& strings(const std::vector<std::string>& texts); // as
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

struct MethodCall {
    std::uint32_t serial = 1;
    std::string destination;
    std::string path;
    std::string interface;
    std::string member;
    std::string signature; // the body's, without parentheses; empty for no body
    std::vector<std::uint8_t> body;
    bool no_auto_start = false;
};

std::vector<std::uint8_t> encode(const MethodCall& call);

enum class MessageType : std::uint8_t {
    invalid = 0,
    method_call = 1,
    method_return = 2,
    error = 3,
    signal = 4
};

struct Header {
    MessageType type = MessageType::invalid;
    std::uint32_t reply_serial = 0; // 0: none
    std::string error_name;
    std::size_t size = 0; // of the whole message, body included
};

enum class Parse { complete, incomplete, malformed };

// The header of the message that bytes begin with, when they hold all of it and its body.
Parse parse_header(std::span<const std::uint8_t> bytes, Header& header);

} // namespace shell::bus_wire
