/*
 * Encodes a D-Bus method call in little-endian order and reads back the header of an incoming
 * message in either byte order. unix_socket walks the ";"-separated bus addresses and
 * unix_socket_of extracts the first path or abstract name. encode writes the 16-byte fixed header,
 * appends 8-aligned header fields, patches the field-array length at offset 12 and then appends a
 * body built by Body with the same put_ helpers. parse_header first decides from the fixed header
 * whether the whole message has arrived, then walks the fields with Reader, keeping only the error
 * name and reply serial.
 */
#include "shell/services/bus_wire.h"

#include "shell/text.h"

namespace shell::bus_wire {

namespace {

// Header field codes.
constexpr std::uint8_t field_path = 1;
constexpr std::uint8_t field_interface = 2;
constexpr std::uint8_t field_member = 3;
// Only these two codes are kept by parse_header. The others are written by encode.
constexpr std::uint8_t field_error_name = 4;
constexpr std::uint8_t field_reply_serial = 5;
constexpr std::uint8_t field_destination = 6;
constexpr std::uint8_t field_signature = 8;

constexpr std::uint8_t flag_no_auto_start = 0x2;
// The four single bytes (endianness, type, flags, version) plus three u32s (body length, serial,
// field-array length) make 16.
constexpr std::size_t fixed_header = 16; // up to and with the length of the field array
// The protocol's limit; anything larger is garbage, not a message to wait for.
constexpr std::size_t max_message = std::size_t{128} << 20;

// Each "%XX" becomes one byte, so "%2f" gives "/". A "%" with fewer than two characters after it,
// or a digit whose value is negative, makes the whole value unusable.
std::optional<std::string> unescape(std::string_view value) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            text += value[i];
            continue;
        }
        if (i + 2 >= value.size())
            return std::nullopt;
        const int high = hex_digit_value(value[i + 1]);
        const int low = hex_digit_value(value[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        text += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return text;
}

// Reads comma-separated key=value pairs after "unix:" and skips pairs without "=" and keys such as
// guid. The first path or abstract pair decides the result, and an empty or badly escaped value
// rejects the entry so the caller tries the next address.
std::optional<UnixSocket> unix_socket_of(std::string_view entry) {
    constexpr std::string_view transport = "unix:";
    if (!entry.starts_with(transport))
        return std::nullopt;
    entry.remove_prefix(transport.size());
    while (!entry.empty()) {
        const std::size_t comma = entry.find(',');
        const std::string_view pair = entry.substr(0, comma);
        entry = comma == std::string_view::npos ? std::string_view{} : entry.substr(comma + 1);
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = pair.substr(0, equals);
        if (key != "path" && key != "abstract")
            continue;
        auto value = unescape(pair.substr(equals + 1));
        if (!value || value->empty())
            return std::nullopt;
        return UnixSocket{std::move(*value), key == "abstract"};
    }
    return std::nullopt; // a listening address (dir=, tmpdir=, runtime=) names no socket to connect to
}

using Bytes = std::vector<std::uint8_t>;

// Pads with zero bytes. The marshalling rules require padding before 4- and 8-aligned values.
void align(Bytes& bytes, std::size_t boundary) {
    while (bytes.size() % boundary != 0)
        bytes.push_back(0);
}

// Writes little-endian at a fixed offset, so a length can be patched in after the bytes it counts
// exist.
void put_u32_at(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put_u32(Bytes& bytes, std::uint32_t value) {
    align(bytes, 4);
    bytes.resize(bytes.size() + 4);
    put_u32_at(bytes, bytes.size() - 4, value);
}

// A length without the nul, then the bytes, then a terminating nul. The length itself is 4-aligned
// by put_u32.
void put_string(Bytes& bytes, std::string_view text) {
    put_u32(bytes, static_cast<std::uint32_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
}

// A signature has a one-byte length and no alignment, unlike a string.
void put_signature(Bytes& bytes, std::string_view text) {
    bytes.push_back(static_cast<std::uint8_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
}

// Each field is an 8-aligned struct: the code byte, a variant whose signature is the single type
// character, then the value marshalled as that type.
void put_field(Bytes& bytes, std::uint8_t code, char type, std::string_view value) {
    align(bytes, 8);
    bytes.push_back(code);
    put_signature(bytes, std::string_view(&type, 1));
    if (type == 'g')
        put_signature(bytes, value);
    else
        put_string(bytes, value);
}

// Reads from a cursor with the byte order fixed at construction. Every read returns nullopt
// instead of going past the end of the span, so callers bound what a message may reference by
// choosing the span.
class Reader {
  public:
    // From offset at, which the caller has checked is within bytes.
    Reader(std::span<const std::uint8_t> bytes, bool little_endian, std::size_t at)
        : bytes_(bytes), little_(little_endian), at_(at) {}
    // Fails when the padding would run past the end, so a truncated span never yields an aligned
    // offset outside it.
    bool align(std::size_t boundary) {
        while (at_ % boundary != 0) {
            if (at_ >= bytes_.size())
                return false;
            ++at_;
        }
        return true;
    }
    std::optional<std::uint8_t> u8() {
        if (at_ >= bytes_.size())
            return std::nullopt;
        return bytes_[at_++];
    }
    std::optional<std::uint32_t> u32() {
        if (!align(4) || bytes_.size() - at_ < 4)
            return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            // For big-endian input the bytes are taken in reverse: 00 00 00 05 gives 5.
            const std::uint32_t byte = bytes_[at_ + (little_ ? i : 3 - i)];
            value |= byte << (8 * i);
        }
        at_ += 4;
        return value;
    }
    // A string of the given length and its terminating nul.
    std::optional<std::string> text(std::size_t length) {
        // Both the length bytes and the nul after them must lie in the span, and that byte must
        // really be nul.
        if (bytes_.size() - at_ < length + 1 || bytes_[at_ + length] != 0)
            return std::nullopt;
        std::string value(reinterpret_cast<const char*>(bytes_.data() + at_), length);
        at_ += length + 1;
        return value;
    }
    std::optional<std::string> string() {
        auto length = u32();
        return length ? text(*length) : std::nullopt;
    }
    std::optional<std::string> signature() {
        auto length = u8();
        return length ? text(*length) : std::nullopt;
    }
    std::size_t at() const { return at_; }

  private:
    std::span<const std::uint8_t> bytes_;
    bool little_;
    std::size_t at_;
};

} // namespace

// For "tcp:host=x;unix:path=/run/bus" the first entry yields nothing and the second gives the path
// /run/bus.
std::optional<UnixSocket> unix_socket(std::string_view address) {
    while (!address.empty()) {
        const std::size_t semicolon = address.find(';');
        if (auto socket = unix_socket_of(address.substr(0, semicolon)))
            return socket;
        if (semicolon == std::string_view::npos)
            break;
        address.remove_prefix(semicolon + 1);
    }
    return std::nullopt;
}

Body& Body::string(std::string_view text) {
    put_string(bytes_, text);
    return *this;
}

// The array length counts bytes from the first element through the last nul. For ["ab"] that is 4
// + 2 + 1 = 7. The u32 leaves the offset 4-aligned, so there is no padding between it and the
// first element.
Body& Body::strings(const std::vector<std::string>& texts) {
    put_u32(bytes_, 0); // the elements' length, known once they are written
    const std::size_t length_at = bytes_.size() - 4;
    const std::size_t first = bytes_.size(); // strings align to 4, as the length left it
    for (const auto& text : texts)
        put_string(bytes_, text);
    put_u32_at(bytes_, length_at, static_cast<std::uint32_t>(bytes_.size() - first));
    return *this;
}

// The fixed header is 'l', type, flags and version, then three u32s at offsets 4, 8 and 12. The
// fields begin at 16.
std::vector<std::uint8_t> encode(const MethodCall& call) {
    Bytes out{'l', static_cast<std::uint8_t>(MessageType::method_call),
              static_cast<std::uint8_t>(call.no_auto_start ? flag_no_auto_start : 0),
              1 /* protocol version */};
    put_u32(out, static_cast<std::uint32_t>(call.body.size()));
    put_u32(out, call.serial);
    put_u32(out, 0); // the fields' length, known once they are written
    put_field(out, field_path, 'o', call.path);
    if (!call.interface.empty())
        put_field(out, field_interface, 's', call.interface);
    put_field(out, field_member, 's', call.member);
    if (!call.destination.empty())
        put_field(out, field_destination, 's', call.destination);
    if (!call.signature.empty())
        put_field(out, field_signature, 'g', call.signature);
    // Counts the field bytes after offset 16, excluding the padding that the next line adds so the
    // body starts on an 8-byte boundary.
    put_u32_at(out, 12, static_cast<std::uint32_t>(out.size() - fixed_header));
    align(out, 8);
    out.insert(out.end(), call.body.begin(), call.body.end());
    return out;
}

// header is written only on complete, so on incomplete or malformed the caller's old value is
// untouched.
Parse parse_header(std::span<const std::uint8_t> bytes, Header& header) {
    if (bytes.size() < fixed_header)
        return Parse::incomplete;
    if ((bytes[0] != 'l' && bytes[0] != 'B') || bytes[3] != 1)
        return Parse::malformed;
    const bool little_endian = bytes[0] == 'l';
    // This Reader spans just the fixed header, starting after the four single bytes. The size
    // check above means none of its three reads can come back empty.
    Reader fixed(bytes.first(fixed_header), little_endian, 4);
    const std::uint32_t body = *fixed.u32();
    fixed.u32(); // serial
    const std::uint32_t fields = *fixed.u32();
    const std::size_t fields_end = fixed_header + std::size_t{fields};
    // The body starts at the next multiple of 8 after the fields: a field length of 37 gives
    // fields_end 53 and body_at 56.
    const std::size_t body_at = (fields_end + 7) / 8 * 8;
    // Checked before the incomplete test, so a garbage length is reported at once instead of
    // leaving the caller waiting for bytes that never come.
    if (body_at + body > max_message)
        return Parse::malformed;
    if (bytes.size() < body_at + body)
        return Parse::incomplete;

    Header parsed;
    parsed.type = static_cast<MessageType>(bytes[1]);
    parsed.size = body_at + body;
    // Bounded at fields_end, so no field value can be read out of the padding or the body.
    Reader in(bytes.first(fields_end), little_endian, fixed_header);
    while (in.at() < fields_end) {
        if (!in.align(8))
            return Parse::malformed;
        // Alignment can land exactly on the end of the fields, which means there are no more of
        // them.
        if (in.at() == fields_end)
            break;
        const auto code = in.u8();
        const auto type = in.signature();
        if (!code || !type || type->size() != 1)
            return Parse::malformed;
        std::optional<std::string> text;
        std::optional<std::uint32_t> number;
        switch ((*type)[0]) {
        case 's':
        case 'o':
            text = in.string();
            break;
        case 'g':
            text = in.signature();
            break;
        case 'u':
            number = in.u32();
            break;
        default:
            return Parse::malformed; // no header field has another type
        }
        // A failed read of either kind means the field ran past the end of the array.
        if (!text && !number)
            return Parse::malformed;
        // Fields with other codes are still read in full, so the cursor moves past them.
        if (*code == field_error_name && text)
            parsed.error_name = std::move(*text);
        else if (*code == field_reply_serial && number)
            parsed.reply_serial = *number;
    }
    header = std::move(parsed);
    return Parse::complete;
}

} // namespace shell::bus_wire
