#pragma once
// Decoding parsed JSON values into plain C++ values with the decoder's fixed messages:
//   invalid type: integer `5`, expected a string
//   invalid value: integer `256`, expected u8
//   invalid length 14, expected fewer elements in array
//   unknown variant `Area`, expected one of `area`, `fullscreen`, `window`
//   missing field `mode`
// and the texts of a command argument that cannot be read. Pure functions; any thread.
#include "shell/error.h"
#include "shell/ipc.h"

#include <concepts>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace shell {

// How a message names a value: "integer `5`", "floating point `2.5`", "string \"x\"",
// "boolean `true`", "null", "map", "sequence". Integers and floats stay apart as they were parsed.
std::string describe_json(const Json& value);

// The shortest digits that read back as the same double, placed as a script engine would (plain
// for magnitudes from 1e-7 up to 1e21, scientific beyond), with ".0" added when the text would read as
// an integer: 90.0 → "90.0", 2.5 → "2.5", 1e300 → "1e300", 1e-7 → "1e-7".
std::string format_float(double value);

std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string unknown_variant(std::string_view text, std::span<const std::string_view> names);
std::string missing_field(std::string_view name);

// The expectation of an enumeration: "one of `a`, `b`", "`a`" for one name, "no variants" for none.
std::string one_of(std::span<const std::string_view> names);

// Only a JSON string ("a string").
Result<std::string> decode_string(const Json& value);
// Only a JSON boolean ("a boolean").
Result<bool> decode_bool(const Json& value);

// Only a JSON integer within the range of T; a float is the wrong type even when whole (90.0).
// The expectation is the type's name: "u8", "u16", "u32", "u64".
template <std::unsigned_integral T> Result<T> decode_unsigned(const Json& value);

// A unit variant: the JSON string of one of names, or an object with exactly one member whose key is
// one of names and whose value is null. Gives the index of the name. `expecting` names the type in
// the invalid-type message ("enum CaptureMode").
Result<std::size_t> decode_variant(const Json& value, std::span<const std::string_view> names,
                                   std::string_view expecting);

// Command arguments, as the page sends them: the members of the JSON object in the body.
using CommandBody = std::variant<Json, Bytes>;

// "invalid args `{key}` for command `{command}`: {message}" — what the page receives for any
// argument that cannot be read or decoded.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view message);
// "command {command} missing required key {key}"
std::string missing_key(std::string_view command, std::string_view key);

// Looks up an argument. Gives nullptr when the body is not an object or has no such member (the
// caller decides whether that is missing_key or an absent optional argument); fails with the
// bytes-payload text when the body is raw bytes. The message is not yet wrapped in invalid_args.
Result<const Json*> find_argument(const CommandBody& body, std::string_view command, std::string_view key);

// Reads a required argument and decodes it with decode (a function Json → Result<T>); every failure
// carries the invalid_args text.
template <class F>
auto decode_argument(const CommandBody& body, std::string_view command, std::string_view key, F&& decode)
    -> std::invoke_result_t<F, const Json&> {
    auto found = find_argument(body, command, key);
    if (!found)
        return fail(invalid_args(key, command, found.error().text));
    if (!*found)
        return fail(invalid_args(key, command, missing_key(command, key)));
    auto decoded = decode(**found);
    if (!decoded)
        return fail(invalid_args(key, command, decoded.error().text));
    return decoded;
}

// --- template definitions ---

namespace detail {
template <class T> constexpr std::string_view unsigned_name() {
    if constexpr (sizeof(T) == 1)
        return "u8";
    else if constexpr (sizeof(T) == 2)
        return "u16";
    else if constexpr (sizeof(T) == 4)
        return "u32";
    else
        return "u64";
}
} // namespace detail

template <std::unsigned_integral T> Result<T> decode_unsigned(const Json& value) {
    constexpr auto expected = detail::unsigned_name<T>();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > std::numeric_limits<T>::max())
            return fail(invalid_value(value, expected));
        return static_cast<T>(number);
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < 0 || static_cast<std::uint64_t>(number) > std::numeric_limits<T>::max())
            return fail(invalid_value(value, expected));
        return static_cast<T>(number);
    }
    return fail(invalid_type(value, expected));
}

} // namespace shell
