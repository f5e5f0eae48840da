/*
 * Builds the wording of argument-decoding errors: "invalid type: ..., expected ...", "unknown
 * variant ...", "missing field ...". describe_json names a value's kind and shows scalars inline,
 * with doubles written by format_float. decode_string, decode_bool and decode_variant check a
 * value and return these messages through fail. find_argument looks a key up in a command body,
 * telling an absent key (a null pointer) apart from a bytes body (an error).
 */
#include "shell/json_decode.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>

namespace shell {

// Traced examples: 1234.5 is "1.2345e+03" from to_chars, giving digits "12345", k=5, n=4 and
// "1234.5". 100 gives digits "1", n=3 and "100.0". 0.001 gives n=-2 and "0.001". 1.5e-7 gives n=-6
// and "1.5e-7". 1e21 gives n=22 and "1e21". Zero gives "0.0" and negative zero "-0.0".
std::string format_float(double value) {
    if (!std::isfinite(value))
        return std::isnan(value) ? "NaN" : value < 0 ? "-inf" : "inf";
    // Scientific to_chars without a precision gives the shortest digits that read back exactly.
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
    const auto e = text.find('e');
    std::string_view mantissa = text.substr(0, e);
    // The exponent from to_chars carries its sign, so "+03" reads as 3 and "-03" as -3.
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());

    std::string sign;
    if (mantissa.front() == '-') {
        sign = "-";
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits += c;

    // Placed like a script engine's number text: plain notation for exponents from -7 to 20,
    // scientific beyond (without a "+" in the exponent).
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1; // position of the decimal point relative to the digits
    // Whole numbers are padded with zeros up to the point and always end in ".0".
    if (k <= n && n <= 21)
        return sign + digits + std::string(static_cast<std::size_t>(n - k), '0') + ".0";
    if (0 < n && n <= 21)
        return sign + digits.substr(0, n) + "." + digits.substr(n);
    if (-6 < n && n <= 0)
        return sign + "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
    std::string out = sign + digits.substr(0, 1);
    if (k > 1)
        out += "." + digits.substr(1);
    return out + "e" + std::to_string(n - 1);
}

// A discarded value reads as null too. Floats go through format_float, so Json(1.0) shows as
// "floating point `1.0`".
std::string describe_json(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return "null";
    case Json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
        return fmt::format("floating point `{}`", format_float(value.get<double>()));
    case Json::value_t::string:
        // The text between the quotes is the string itself, unescaped.
        return fmt::format("string \"{}\"", value.get_ref<const std::string&>());
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    case Json::value_t::binary:
        return "byte array";
    }
    return "null";
}

std::string invalid_type(const Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json(value), expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe_json(value), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

// For example, {"a", "b"} gives "one of `a`, `b`", with no "or" before the last name.
std::string one_of(std::span<const std::string_view> names) {
    if (names.empty())
        return "no variants";
    if (names.size() == 1)
        return fmt::format("`{}`", names[0]);
    std::string text = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += fmt::format("`{}`", names[i]);
    }
    return text;
}

std::string unknown_variant(std::string_view text, std::span<const std::string_view> names) {
    return fmt::format("unknown variant `{}`, expected {}", text, one_of(names));
}

std::string missing_field(std::string_view name) {
    return fmt::format("missing field `{}`", name);
}

Result<std::string> decode_string(const Json& value) {
    if (!value.is_string())
        return fail(invalid_type(value, "a string"));
    return value.get<std::string>();
}

Result<bool> decode_bool(const Json& value) {
    if (!value.is_boolean())
        return fail(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

// Accepts "Name" or {"Name": null} and returns the position of Name in `names`. {"Name": 1} is an
// invalid type (not a unit variant). {} or a map with two keys is an invalid value. Any other kind
// of value is reported against `expecting`.
Result<std::size_t> decode_variant(const Json& value, std::span<const std::string_view> names,
                                   std::string_view expecting) {
    auto index_of = [&](const std::string& text) -> Result<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == text)
                return i;
        return fail(unknown_variant(text, names));
    };
    if (value.is_string())
        return index_of(value.get_ref<const std::string&>());
    if (value.is_object()) {
        if (value.size() != 1)
            return fail(invalid_value(value, "map with a single key"));
        const auto member = value.begin();
        auto index = index_of(member.key());
        if (!index)
            return index;
        if (!member.value().is_null())
            return fail(invalid_type(member.value(), "unit variant"));
        return index;
    }
    return fail(invalid_type(value, expecting));
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view message) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, message);
}

std::string missing_key(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

// A null result means absent, including when the body is not an object; the caller decides whether
// that is an error, for example with missing_key. Only a bytes body fails here. The pointer points
// into body.
Result<const Json*> find_argument(const CommandBody& body, std::string_view command, std::string_view key) {
    if (std::holds_alternative<Bytes>(body))
        return fail(fmt::format(
            "command {} expected a value for key {} but the IPC call used a bytes payload", command, key));
    const auto& json = std::get<Json>(body);
    if (!json.is_object())
        return nullptr;
    const auto member = json.find(std::string(key));
    if (member == json.end())
        return nullptr;
    return &*member;
}

} // namespace shell
