// The launcher's own D-Bus bytes, checked against GIO's reading and writing of the same messages.
#include "shell/services/bus_wire.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wire = shell::bus_wire;

namespace {

// Serializes a message as GIO writes it; EXPECT rather than ASSERT because gtest's ASSERT macros
// only work in functions returning void.
std::vector<std::uint8_t> blob_of(GDBusMessage* message) {
    gsize size = 0;
    g_autoptr(GError) error = nullptr;
    guchar* data = g_dbus_message_to_blob(message, &size, G_DBUS_CAPABILITY_FLAGS_NONE, &error);
    EXPECT_NE(data, nullptr) << (error ? error->message : "");
    std::vector<std::uint8_t> bytes(data, data + size);
    g_free(data);
    return bytes;
}

} // namespace

// Encodes a method call with the launcher's own encoder and has GIO parse it back, checking every
// header field, the flags and the "(ass)" body.
TEST(BusWire, GioReadsTheCallAsWritten) {
    // Lengths 0 to 3 and a multi-byte character move the padding through every offset.
    const std::vector<std::string> args{"/usr/bin/glintra", "", "a", "ab", "abc", "--capture", "zoë ✓"};
    wire::Body body;
    // A string array then one string, matching the "ass" signature given below.
    body.strings(args).string("/home/user/a folder");
    const auto bytes = wire::encode({.serial = 7,
                                     .destination = "dev.glintra.glintra.SingleInstance",
                                     .path = "/dev/glintra/glintra/SingleInstance",
                                     .interface = "org.SingleInstance.DBus",
                                     .member = "ExecuteCallback",
                                     .signature = "ass",
                                     .body = body.bytes(),
                                     .no_auto_start = true});

    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusMessage) message = g_dbus_message_new_from_blob(
        const_cast<guchar*>(bytes.data()), bytes.size(), G_DBUS_CAPABILITY_FLAGS_NONE, &error);
    ASSERT_NE(message, nullptr) << error->message;
    EXPECT_EQ(g_dbus_message_get_message_type(message), G_DBUS_MESSAGE_TYPE_METHOD_CALL);
    EXPECT_EQ(g_dbus_message_get_serial(message), 7u);
    // The flags must equal NO_AUTO_START exactly, so encode may set no other flag.
    EXPECT_EQ(g_dbus_message_get_flags(message), G_DBUS_MESSAGE_FLAGS_NO_AUTO_START);
    EXPECT_STREQ(g_dbus_message_get_destination(message), "dev.glintra.glintra.SingleInstance");
    EXPECT_STREQ(g_dbus_message_get_path(message), "/dev/glintra/glintra/SingleInstance");
    EXPECT_STREQ(g_dbus_message_get_interface(message), "org.SingleInstance.DBus");
    EXPECT_STREQ(g_dbus_message_get_member(message), "ExecuteCallback");
    GVariant* read = g_dbus_message_get_body(message);
    ASSERT_NE(read, nullptr);
    ASSERT_STREQ(g_variant_get_type_string(read), "(ass)");
    // With ^a&s GIO allocates only the array, whose strings point into the body, so freeing the
    // array alone is enough.
    g_autofree const gchar** strings = nullptr;
    const gchar* cwd = nullptr;
    g_variant_get(read, "(^a&s&s)", &strings, &cwd);
    std::vector<std::string> got(strings, strings + g_strv_length(const_cast<gchar**>(strings)));
    EXPECT_EQ(got, args);
    EXPECT_STREQ(cwd, "/home/user/a folder");
}

// GIO writes a method return and an error answer in each byte order; parse_header must call every
// shorter prefix incomplete and read the whole message, fields included, as complete.
TEST(BusWire, ReadsTheAnswersGioWrites) {
    g_autoptr(GDBusMessage) call = g_dbus_message_new_method_call("a.b", "/a", "a.b", "M");
    // This serial comes back as the answer's reply serial, checked below.
    g_dbus_message_set_serial(call, 2);
    struct Case {
        const char* name;
        GDBusMessageByteOrder order;
        bool error;
    };
    const Case cases[] = {
        {"return, little-endian", G_DBUS_MESSAGE_BYTE_ORDER_LITTLE_ENDIAN, false},
        {"return, big-endian", G_DBUS_MESSAGE_BYTE_ORDER_BIG_ENDIAN, false},
        {"error, little-endian", G_DBUS_MESSAGE_BYTE_ORDER_LITTLE_ENDIAN, true},
        {"error, big-endian", G_DBUS_MESSAGE_BYTE_ORDER_BIG_ENDIAN, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_autoptr(GDBusMessage) answer =
            c.error ? g_dbus_message_new_method_error_literal(
                          call, "org.freedesktop.DBus.Error.ServiceUnknown", "The name is not activatable")
                    : g_dbus_message_new_method_reply(call);
        g_dbus_message_set_serial(answer, 9);
        g_dbus_message_set_byte_order(answer, c.order);
        auto bytes = blob_of(answer);
        const std::size_t size = bytes.size();

        // Not one byte short of the whole message is enough.
        for (std::size_t cut = 0; cut < size; ++cut) {
            wire::Header header;
            ASSERT_EQ(wire::parse_header(std::span(bytes).first(cut), header), wire::Parse::incomplete)
                << cut;
        }
        // The next message's bytes behind it are left for the next parse.
        const auto next = bytes;
        // Doubling the bytes shows the parse stops at the first message's end: header.size must be
        // the size of one copy.
        bytes.insert(bytes.end(), next.begin(), next.end());
        wire::Header header;
        ASSERT_EQ(wire::parse_header(bytes, header), wire::Parse::complete);
        EXPECT_EQ(header.size, size);
        EXPECT_EQ(header.reply_serial, 2u);
        EXPECT_EQ(header.type, c.error ? wire::MessageType::error : wire::MessageType::method_return);
        // A method return has no error name, so the field stays empty.
        EXPECT_EQ(header.error_name, c.error ? "org.freedesktop.DBus.Error.ServiceUnknown" : "");
    }
}

// Takes a valid signal from GIO and spoils one byte per case; each result must be malformed rather
// than incomplete.
TEST(BusWire, RefusesWhatIsNoMessage) {
    g_autoptr(GDBusMessage) signal = g_dbus_message_new_signal("/a", "a.b", "S");
    g_dbus_message_set_serial(signal, 1);
    const auto good = blob_of(signal);
    struct Case {
        const char* name;
        std::size_t at;
        std::uint8_t value;
    };
    // Byte 0 holds the byte order, byte 3 the protocol version, bytes 4 to 7 the body length and
    // bytes 12 to 15 the length of the header field array, as the D-Bus wire format lays them out.
    const Case cases[] = {
        {"no byte order", 0, 'x'},
        {"another protocol version", 3, 2},
        {"a body longer than any message", 7, 0x7f},
        {"a field cut short by the fields' length", 12, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from the unspoilt bytes.
        auto bytes = good;
        bytes[c.at] = c.value;
        wire::Header header;
        EXPECT_EQ(wire::parse_header(bytes, header), wire::Parse::malformed);
    }
}

// unix_socket takes the first unix address with a path or abstract key, across ';'-separated
// addresses, and undoes its %-escapes; a tmpdir key, a broken escape, an empty path or no unix
// address give none.
TEST(BusWire, FindsTheUnixSocketOfABusAddress) {
    struct Case {
        const char* address;
        std::optional<wire::UnixSocket> socket;
    };
    // "%20" and "%2c" decode to a space and a comma, so an escaped comma does not end the key's
    // value.
    const Case cases[] = {
        {"unix:path=/run/user/1000/bus", wire::UnixSocket{"/run/user/1000/bus", false}},
        {"unix:abstract=/tmp/dbus-Ab12,guid=0123abcd", wire::UnixSocket{"/tmp/dbus-Ab12", true}},
        {"unix:guid=0123,path=/tmp/a%20b%2c", wire::UnixSocket{"/tmp/a b,", false}},
        {"tcp:host=localhost,port=4000;unix:path=/run/bus", wire::UnixSocket{"/run/bus", false}},
        {"tcp:host=localhost,port=4000", std::nullopt},
        {"unix:tmpdir=/tmp", std::nullopt},
        {"unix:path=/tmp/bad%2", std::nullopt},
        {"unix:path=", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto socket = wire::unix_socket(c.address);
        // ASSERT, so the expected socket is dereferenced below only when both sides have a value.
        ASSERT_EQ(socket.has_value(), c.socket.has_value());
        if (socket) {
            EXPECT_EQ(socket->path, c.socket->path);
            EXPECT_EQ(socket->abstract, c.socket->abstract);
        }
    }
}
