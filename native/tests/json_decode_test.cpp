/*
 * Checks the shell's JSON decoding helpers. These cover how a parsed value is described in error
 * texts, how floats are printed, and how unsigned integers, strings, booleans, variant names and
 * command arguments are read from a value. Each test drives a table of inputs through one helper
 * and compares either the decoded value or the exact error text, so the wording of every message
 * is part of what is checked. The decoders build their messages from describe_json, in the shapes
 * "invalid type: …, expected …" and "invalid value: …, expected …". decode_argument wraps such a
 * decoder and puts the command and key in front of its failure.
 */
#include "shell/json_decode.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace {

using shell::Json;

// One table row: the JSON text to parse and the exact description describe_json must give for it.
struct DescribeCase {
    const char* json;
    const char* description;
};

// The value descriptions keep what the text said: an integer stays an integer, a number written
// with a fraction or exponent is a float even when whole.
TEST(DescribeJson, NamesEachKindOfValueAsParsed) {
    // The kind comes from the parser, not from the spelling. For example, "9e1" parses as a float
    // and is printed back through format_float as `90.0`. 18446744073709551615 is the largest
    // 64-bit unsigned value and stays an integer, while one more becomes a float.
    const DescribeCase cases[] = {
        {"5", "integer `5`"},
        {"0", "integer `0`"},
        {"-1", "integer `-1`"},
        {"-9223372036854775808", "integer `-9223372036854775808`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"256", "integer `256`"},
        {"90.0", "floating point `90.0`"},
        {"9e1", "floating point `90.0`"},
        {"2.5", "floating point `2.5`"},
        {"-0.0", "floating point `-0.0`"},
        {"0.1", "floating point `0.1`"},
        {"1e300", "floating point `1e300`"},
        {"1.5e300", "floating point `1.5e300`"},
        {"1e-7", "floating point `1e-7`"},
        {"4294967296.5", "floating point `4294967296.5`"},
        // Beyond 64 bits the reader keeps the number as a float.
        {"18446744073709551616", "floating point `18446744073709552000.0`"},
        {R"("x")", R"(string "x")"},
        {R"("")", R"(string "")"},
        {R"("a\"b")", R"(string "a"b")"},
        {R"("Grüße")", "string \"Grüße\""},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"null", "null"},
        {"{}", "map"},
        {R"({"a": 1})", "map"},
        {"[]", "sequence"},
        {"[1, 2]", "sequence"},
    };
    // Each text goes through Json::parse, so the kind describe_json sees is the one the parser
    // chose.
    for (const auto& c : cases)
        EXPECT_EQ(shell::describe_json(Json::parse(c.json)), c.description) << c.json;
}

// Whole values keep a ".0" suffix. Plain notation runs up to 1e20, and from 1e21 the exponent form
// is used. Small values switch to an exponent at 1.5e-7, while 0.000001 stays plain.
TEST(FormatFloat, ShortestRoundTripWithDecimalPoint) {
    const std::pair<double, const char*> cases[] = {
        {90.0, "90.0"},
        {1e15, "1000000000000000.0"},
        {1e20, "100000000000000000000.0"},
        {1e21, "1e21"},
        {0.000001, "0.000001"},
        {1.5e-7, "1.5e-7"},
        {123456789.125, "123456789.125"},
        {0.30000000000000004, "0.30000000000000004"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {-2.5, "-2.5"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(shell::format_float(value), text);
        // Every text reads back as the same number.
        EXPECT_EQ(std::strtod(shell::format_float(value).c_str(), nullptr), value) << text;
    }
}

// When value is empty, decoding must fail and message is the exact error text; when value is set,
// message is not read.
struct UnsignedCase {
    const char* json;
    std::optional<std::uint64_t> value; // none: fails with message
    const char* message;
};

// An integer outside the target range fails as "invalid value", while any other kind fails as
// "invalid type". That includes a whole float like 90.0, so only integer-typed input is accepted.
// "-0" parses as integer zero and is accepted.
TEST(DecodeUnsigned, AcceptsOnlyIntegersInRange) {
    const UnsignedCase u8_cases[] = {
        {"0", 0, ""},
        {"255", 255, ""},
        {"90", 90, ""},
        {"256", {}, "invalid value: integer `256`, expected u8"},
        {"-1", {}, "invalid value: integer `-1`, expected u8"},
        {"-0", 0, ""},
        {"90.0", {}, "invalid type: floating point `90.0`, expected u8"},
        {"2.5", {}, "invalid type: floating point `2.5`, expected u8"},
        {R"("90")", {}, R"(invalid type: string "90", expected u8)"},
        {"true", {}, "invalid type: boolean `true`, expected u8"},
        {"null", {}, "invalid type: null, expected u8"},
        {"[90]", {}, "invalid type: sequence, expected u8"},
    };
    for (const auto& c : u8_cases) {
        auto decoded = shell::decode_unsigned<std::uint8_t>(Json::parse(c.json));
        if (c.value) {
            // The error text is streamed only when the assertion fails, so a wrongly rejected
            // input shows the decoder's reason.
            ASSERT_TRUE(decoded) << c.json << ": " << decoded.error().text;
            EXPECT_EQ(*decoded, *c.value) << c.json;
        } else {
            ASSERT_FALSE(decoded) << c.json;
            EXPECT_EQ(decoded.error().text, c.message);
        }
    }

    // The u32 bounds: 4294967295 fits and one more does not. "1e3" is a float, so it is refused
    // and described as `1000.0`.
    const UnsignedCase u32_cases[] = {
        {"4294967295", 4294967295u, ""},
        {"4294967296", {}, "invalid value: integer `4294967296`, expected u32"},
        {"-2147483648", {}, "invalid value: integer `-2147483648`, expected u32"},
        {"1e3", {}, "invalid type: floating point `1000.0`, expected u32"},
        {"{}", {}, "invalid type: map, expected u32"},
    };
    for (const auto& c : u32_cases) {
        auto decoded = shell::decode_unsigned<std::uint32_t>(Json::parse(c.json));
        if (c.value) {
            ASSERT_TRUE(decoded) << c.json;
            EXPECT_EQ(*decoded, *c.value);
        } else {
            ASSERT_FALSE(decoded) << c.json;
            EXPECT_EQ(decoded.error().text, c.message);
        }
    }
}

// Built values go through the same range checks as parsed ones: -3 and 70000 give "invalid value",
// just as parsed integers do.
TEST(DecodeUnsigned, ValuesBuiltInCodeAsSignedIntegers) {
    // A value made from an int is a signed integer for the reader, not an unsigned one.
    EXPECT_EQ(shell::decode_unsigned<std::uint8_t>(Json(7)).value(), 7);
    EXPECT_EQ(shell::decode_unsigned<std::uint8_t>(Json(-3)).error().text,
              "invalid value: integer `-3`, expected u8");
    EXPECT_EQ(shell::decode_unsigned<std::uint16_t>(Json(70000)).error().text,
              "invalid value: integer `70000`, expected u16");
}

// Neither decoder converts between kinds: the string "true" is not a boolean and the integer 1 is
// not one either. Their messages say "expected a string" and "expected a boolean".
TEST(DecodeScalars, StringsAndBooleansRefuseEveryOtherKind) {
    EXPECT_EQ(shell::decode_string(Json("Area")).value(), "Area");
    EXPECT_EQ(shell::decode_string(Json::parse("5")).error().text,
              "invalid type: integer `5`, expected a string");
    EXPECT_EQ(shell::decode_string(Json()).error().text, "invalid type: null, expected a string");
    EXPECT_EQ(shell::decode_bool(Json(false)).value(), false);
    EXPECT_EQ(shell::decode_bool(Json::parse("1")).error().text,
              "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(shell::decode_bool(Json("true")).error().text,
              R"(invalid type: string "true", expected a boolean)");
}

// decode_variant answers with a position in this array, so "fullscreen" decodes to 1.
constexpr std::array<std::string_view, 3> modes{"area", "fullscreen", "window"};

// A variant is either a bare name or an object with exactly one key whose value is null. Names
// match case-sensitively, so "Area" is unknown. Any other kind of value is reported against the
// name passed as the third argument.
TEST(DecodeVariant, NamesAndSingleMemberObjects) {
    struct Case {
        const char* json;
        std::optional<std::size_t> index;
        const char* message;
    };
    const Case cases[] = {
        {R"("area")", 0, ""},
        {R"("window")", 2, ""},
        {R"({"fullscreen": null})", 1, ""},
        {R"("Area")", {}, "unknown variant `Area`, expected one of `area`, `fullscreen`, `window`"},
        {R"("")", {}, "unknown variant ``, expected one of `area`, `fullscreen`, `window`"},
        {R"({"pin": null})", {}, "unknown variant `pin`, expected one of `area`, `fullscreen`, `window`"},
        {R"({"area": 1})", {}, "invalid type: integer `1`, expected unit variant"},
        {R"({"area": null, "window": null})", {}, "invalid value: map, expected map with a single key"},
        {R"({})", {}, "invalid value: map, expected map with a single key"},
        {"0", {}, "invalid type: integer `0`, expected enum CaptureMode"},
        {"null", {}, "invalid type: null, expected enum CaptureMode"},
    };
    for (const auto& c : cases) {
        auto decoded = shell::decode_variant(Json::parse(c.json), modes, "enum CaptureMode");
        if (c.index) {
            ASSERT_TRUE(decoded) << c.json << ": " << decoded.error().text;
            EXPECT_EQ(*decoded, *c.index);
        } else {
            ASSERT_FALSE(decoded) << c.json;
            EXPECT_EQ(decoded.error().text, c.message);
        }
    }
}

// one_of wraps each name in backticks and, for an empty list, says "no variants".
TEST(DecoderTexts, LengthVariantListsAndMissingFields) {
    EXPECT_EQ(shell::invalid_length(14, "fewer elements in array"),
              "invalid length 14, expected fewer elements in array");
    EXPECT_EQ(shell::missing_field("mode"), "missing field `mode`");
    constexpr std::array<std::string_view, 1> one{"copy"};
    EXPECT_EQ(shell::one_of(one), "`copy`");
    EXPECT_EQ(shell::one_of({}), "no variants");
    EXPECT_EQ(shell::unknown_variant("x", one), "unknown variant `x`, expected `copy`");
}

// A CommandBody is either a Json value or Bytes. Every failure starts with the command and key and
// then gives the inner reason. Extra keys are ignored. A body that is null or an array is reported
// as a missing key, the same as an empty object.
TEST(CommandArguments, EveryFailureCarriesTheInvalidArgsText) {
    struct Case {
        shell::CommandBody body;
        std::optional<std::string> value;
        std::string message;
    };
    const Case cases[] = {
        {Json::parse(R"({"text": "hi"})"), "hi", ""},
        {Json::parse(R"({"text": "hi", "other": 1})"), "hi", ""},
        {Json::parse(R"({})"),
         {},
         "invalid args `text` for command `copy_text`: command copy_text missing required key text"},
        {Json::parse(R"([1, 2])"),
         {},
         "invalid args `text` for command `copy_text`: command copy_text missing required key text"},
        {Json(),
         {},
         "invalid args `text` for command `copy_text`: command copy_text missing required key text"},
        {Json::parse(R"({"text": 5})"),
         {},
         "invalid args `text` for command `copy_text`: invalid type: integer `5`, expected a string"},
        {shell::Bytes{1, 2, 3},
         {},
         "invalid args `text` for command `copy_text`: command copy_text expected a value for key text but "
         "the IPC call "
         "used a bytes payload"},
    };
    for (const auto& c : cases) {
        // decode_string is applied to the value found under "text"; its own error text becomes the
        // part after the prefix.
        auto decoded = shell::decode_argument(c.body, "copy_text", "text", shell::decode_string);
        if (c.value) {
            ASSERT_TRUE(decoded) << decoded.error().text;
            EXPECT_EQ(*decoded, *c.value);
        } else {
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error().text, c.message);
        }
    }
}

// Both lookups succeed, but an absent key yields a null pointer while an explicit null yields a
// pointer to a null value, so callers can tell the two apart.
TEST(CommandArguments, AnOptionalArgumentMayBeAbsentOrNull) {
    auto absent = shell::find_argument(Json::parse(R"({"mode": "area"})"), "start_capture", "delayS");
    ASSERT_TRUE(absent);
    EXPECT_EQ(*absent, nullptr);
    auto null = shell::find_argument(Json::parse(R"({"delayS": null})"), "start_capture", "delayS");
    ASSERT_TRUE(null);
    ASSERT_NE(*null, nullptr);
    EXPECT_TRUE((*null)->is_null());
}

} // namespace
