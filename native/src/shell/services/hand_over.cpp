#include "shell/services/hand_over.h"

#include "shell/fs.h"
#include "shell/services/bus_wire.h"
#include "shell/services/hand_over_internal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

namespace shell {

std::string single_instance_bus_name(const std::string& identifier) {
    std::string name = identifier + ".SingleInstance";
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

std::string single_instance_object_path(const std::string& bus_name) {
    std::string path = "/" + bus_name;
    std::replace(path.begin(), path.end(), '.', '/');
    return path;
}

namespace detail {

std::string working_dir() {
    std::error_code error;
    auto cwd = std::filesystem::current_path(error);
    return error ? std::string() : cwd.string();
}

} // namespace detail

namespace {

namespace wire = bus_wire;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t hello_serial = 1;
constexpr std::uint32_t call_serial = 2;

// The running instance answers on a thread of its own, at once: an answer that takes seconds comes
// from a bus or an instance that is frozen, and a launch that waits for it hangs without a word.
constexpr auto reply_timeout = std::chrono::seconds(hand_over_timeout_s);

std::optional<wire::UnixSocket> session_bus_socket() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        return wire::unix_socket(address);
    // Where a desktop with a user bus keeps it when the variable is not set.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return wire::UnixSocket{std::string(runtime) + "/bus"};
    return std::nullopt;
}

bool send_all(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

enum class Received { more, ended, late };

// Appends what the socket has to buffer, waiting until the deadline.
Received receive_more(int fd, std::vector<std::uint8_t>& buffer, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return Received::late;
        pollfd wanted{fd, POLLIN, 0};
        const int ready = ::poll(&wanted, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return Received::late;
        if (ready < 0)
            return Received::ended;
        std::uint8_t chunk[4096];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return Received::ended;
        buffer.insert(buffer.end(), chunk, chunk + got);
        return Received::more;
    }
}

std::string hex(const std::string& text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 0xf];
    }
    return out;
}

// The answer to the call with serial, from a bus that has authenticated this process; nullopt with
// why when none came. Notes on the way whether the bus answered the Hello that came first.
std::optional<wire::Header> answer_to(int fd, std::uint32_t serial, std::vector<std::uint8_t>& buffer,
                                      Clock::time_point deadline, bool& hello_answered, Received& why) {
    for (;;) {
        wire::Header header;
        switch (wire::parse_header(buffer, header)) {
        case wire::Parse::malformed:
            why = Received::ended;
            return std::nullopt;
        case wire::Parse::incomplete:
            if (why = receive_more(fd, buffer, deadline); why != Received::more)
                return std::nullopt;
            continue;
        case wire::Parse::complete:
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(header.size));
            // The bus's own signals (NameAcquired) and other answers come in between.
            const bool answer =
                header.type == wire::MessageType::method_return || header.type == wire::MessageType::error;
            if (answer && header.reply_serial == hello_serial)
                hello_answered = true;
            if (answer && header.reply_serial == serial)
                return header;
        }
    }
}

// A socket connected to address; an invalid one (-1) when that fails, with the system's error number.
UniqueFd connect_to(const wire::UnixSocket& address, int& error) {
    sockaddr_un socket_address{};
    socket_address.sun_family = AF_UNIX;
    // An abstract name starts with a nul byte, and its length is its size, not up to a nul.
    const std::size_t offset = address.abstract ? 1 : 0;
    if (address.path.size() + offset >= sizeof socket_address.sun_path) {
        error = ENAMETOOLONG;
        return UniqueFd();
    }
    std::copy(address.path.begin(), address.path.end(), socket_address.sun_path + offset);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                               address.path.size() + (address.abstract ? 0 : 1));
    // Without blocking: a bus that has stopped taking its connections leaves them queued, and once
    // its queue is full a blocking connect would wait for it for good.
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0 ||
        ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&socket_address), length) != 0) {
        error = errno;
        return UniqueFd();
    }
    // The reads wait with poll and their deadline; the few hundred bytes sent fit the socket's buffer.
    ::fcntl(socket.get(), F_SETFL, ::fcntl(socket.get(), F_GETFL) & ~O_NONBLOCK);
    return socket;
}

// The bus knows this process by its user; what the bus sends after its OK stays in buffer. more when
// the bus accepted this process.
Received authenticate(int fd, std::vector<std::uint8_t>& buffer, Clock::time_point deadline) {
    const std::string auth =
        std::string(1, '\0') + "AUTH EXTERNAL " + hex(std::to_string(::getuid())) + "\r\n";
    if (!send_all(fd, auth.data(), auth.size()))
        return Received::ended;
    constexpr std::string_view line_end = "\r\n";
    auto end = buffer.end();
    while ((end = std::search(buffer.begin(), buffer.end(), line_end.begin(), line_end.end())) ==
           buffer.end())
        if (const auto received = receive_more(fd, buffer, deadline); received != Received::more)
            return received;
    const bool accepted =
        std::string_view(reinterpret_cast<const char*>(buffer.data()), buffer.size()).starts_with("OK ");
    buffer.erase(buffer.begin(), end + line_end.size());
    return accepted ? Received::more : Received::ended;
}

// What follows the authentication, in one write: every bus connection says Hello first, then the call.
std::vector<std::uint8_t> hello_and_call(const std::string& identifier,
                                         const std::vector<std::string>& args) {
    std::vector<std::uint8_t> out{'B', 'E', 'G', 'I', 'N', '\r', '\n'};
    const auto hello = wire::encode({.serial = hello_serial,
                                     .destination = "org.freedesktop.DBus",
                                     .path = "/org/freedesktop/DBus",
                                     .interface = "org.freedesktop.DBus",
                                     .member = "Hello"});
    out.insert(out.end(), hello.begin(), hello.end());
    const std::string bus_name = single_instance_bus_name(identifier);
    wire::Body body;
    body.strings(args).string(detail::working_dir());
    // No auto-start: a name without an owner is an answer at once, not a wait.
    const auto call = wire::encode({.serial = call_serial,
                                    .destination = bus_name,
                                    .path = single_instance_object_path(bus_name),
                                    .interface = detail::single_instance_interface,
                                    .member = detail::single_instance_method,
                                    .signature = "ass",
                                    .body = body.bytes(),
                                    .no_auto_start = true});
    out.insert(out.end(), call.begin(), call.end());
    return out;
}

} // namespace

HandOver hand_over_to_running_instance(const std::string& identifier, const std::vector<std::string>& args) {
    const auto address = session_bus_socket();
    if (!address)
        return HandOver::failed; // a bus this cannot reach: the program itself will, with GIO
    int error = 0;
    const UniqueFd bus = connect_to(*address, error);
    if (bus.get() < 0) {     // nothing listens there: no bus, so no instance on it
        if (error == EAGAIN) // a listener that takes no more connections
            return HandOver::bus_not_answering;
        return error == ENOENT || error == ECONNREFUSED ? HandOver::no_instance : HandOver::failed;
    }
    const auto deadline = Clock::now() + reply_timeout;
    std::vector<std::uint8_t> buffer;
    if (const auto accepted = authenticate(bus.get(), buffer, deadline); accepted != Received::more)
        return accepted == Received::late ? HandOver::bus_not_answering : HandOver::failed;
    const auto out = hello_and_call(identifier, args);
    if (!send_all(bus.get(), out.data(), out.size()))
        return HandOver::failed;

    bool hello_answered = false;
    Received why = Received::more;
    const auto answer = answer_to(bus.get(), call_serial, buffer, deadline, hello_answered, why);
    if (!answer) {
        if (why != Received::late)
            return HandOver::failed;
        return hello_answered ? HandOver::instance_not_answering : HandOver::bus_not_answering;
    }
    if (answer->type == wire::MessageType::method_return)
        return HandOver::done;
    const bool nobody = answer->error_name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
                        answer->error_name == "org.freedesktop.DBus.Error.NameHasNoOwner";
    return nobody ? HandOver::no_instance : HandOver::failed;
}

} // namespace shell
