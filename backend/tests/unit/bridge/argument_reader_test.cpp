/*
 * Pins down how ArgumentReader turns one key of a JSON payload into a typed C++ value, and the
 * exact error text when it can't. Each table row carries a Probe that hides its C++ type behind a
 * common signature. The parameterized test parses the row's payload, runs the probe and compares a
 * single string, which holds either the value written back as JSON or the error message. Two
 * separate tests cover what the table leaves out: read_with with a reader supplied by the caller,
 * and a mismatched string that isn't valid UTF-8.
 */
#include "bridge/argument_reader.h"

#include <gtest/gtest.h>

#include <functional>

namespace kesmor::bridge {
namespace {

using json = nlohmann::json;

// Reads key "v" of the payload with the argument type's reader and shows what
// came out: the value as JSON ("none" for an empty optional), or the error.
using Probe = std::function<std::string(ArgumentReader const&)>;

// Going through JSON keeps types apart in the result: the number 42 shows as 42, while the text 42
// shows with quotes around it. For the same reason a text reading none can't be confused with an
// empty optional.
template<typename T>
std::string shown(T const& value)
{
    return json(value).dump();
}

// Overload resolution prefers this more specialized template for optionals. A filled optional
// shows exactly like its plain type, so -7 gives the same string for both.
template<typename T>
std::string shown(std::optional<T> const& value)
{
    return value ? json(*value).dump() : "none";
}

// T is fixed when the template is instantiated and the lambda captures nothing, so probes for
// different types all convert to Probe and fit in one table.
template<typename T>
Probe probe()
{
    return [](ArgumentReader const& in) {
        // Value initialization gives scalars a defined start, 0 or false, and leaves optionals
        // empty. An absent optional key therefore shows as none as long as read() succeeds without
        // filling it.
        T value {};
        auto read = in.read("v", value);
        // The value is shown only after a successful read; on failure the message alone is the
        // result, so the table says nothing about what value then holds.
        return read.ok() ? shown(value) : read.error().message;
    };
}

// Expected when a required key is absent, and also when the payload isn't an object at all. The
// key and command names must match the ones that the probe and the test pass in.
std::string const MISSING = "invalid args `v` for command `probe`: command probe missing required key v";

// Adds the prefix that mismatches share with the missing-key text, so a row spells out only its
// reason, such as "invalid type: null, expected i32".
std::string invalid(std::string const& reason) { return "invalid args `v` for command `probe`: " + reason; }

// One row of the table. The payload stays JSON text rather than a json value, so that number
// spellings such as 5.0 and 1e3 pass through the parser as they would in a real message.
struct TypeCase {
    // Also becomes the suffix of the generated test's name, so it must be unique within the table
    // and made of letters, digits and underscores.
    char const* name;
    Probe read;
    char const* payload;  // JSON text, as the web tier sends it
    std::string expected;
    // GoogleTest finds this by argument-dependent lookup and prints the row's name in failure
    // output, instead of a dump of the struct's bytes.
    friend void PrintTo(TypeCase const& c, std::ostream* out) { *out << c.name; }
};

class ArgumentTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ArgumentTypes, ReadOrRejectWithTheExactText)
{
    auto const& c = GetParam();
    // Malformed JSON makes parse() throw, so a typing mistake in a row fails that test with an
    // exception and not with a text comparison.
    auto payload = json::parse(c.payload);
    EXPECT_EQ(c.read(ArgumentReader("probe", payload)), c.expected);
}

using Map = std::optional<std::map<std::string, std::string>>;

// The rows follow a few rules. A wrong JSON type is an "invalid type", while an integer out of
// range is an "invalid value": for i32, 2147483647 passes and 2147483648 doesn't. Floating point
// is refused even when whole, so 5.0 fails and 1e3 is reported as 1000.0. Absent and null mean
// none for an optional but are two different errors for a required type, and an optional still
// rejects a wrong type. A bad element is reported under the outer key without its position: ["a",
// 2] complains about integer `2`.
INSTANTIATE_TEST_SUITE_P(Cases, ArgumentTypes,
    ::testing::Values(
        // text
        TypeCase { "text_valid", probe<std::string>(), R"({"v": "ação \"x\""})", R"("ação \"x\"")" },
        TypeCase { "text_empty", probe<std::string>(), R"({"v": ""})", R"("")" },
        TypeCase { "text_absent", probe<std::string>(), R"({"w": "x"})", MISSING },
        TypeCase { "text_null", probe<std::string>(), R"({"v": null})", invalid("invalid type: null, expected a string") },
        TypeCase { "text_integer", probe<std::string>(), R"({"v": 5})", invalid("invalid type: integer `5`, expected a string") },
        TypeCase { "text_boolean", probe<std::string>(), R"({"v": false})", invalid("invalid type: boolean `false`, expected a string") },
        TypeCase { "text_array", probe<std::string>(), R"({"v": ["x"]})", invalid("invalid type: sequence, expected a string") },
        TypeCase { "text_object", probe<std::string>(), R"({"v": {}})", invalid("invalid type: map, expected a string") },
        // optional text
        TypeCase { "optional_text_valid", probe<std::optional<std::string>>(), R"({"v": "x"})", R"("x")" },
        TypeCase { "optional_text_absent", probe<std::optional<std::string>>(), R"({})", "none" },
        TypeCase { "optional_text_null", probe<std::optional<std::string>>(), R"({"v": null})", "none" },
        TypeCase { "optional_text_integer", probe<std::optional<std::string>>(), R"({"v": 5})", invalid("invalid type: integer `5`, expected a string") },
        // integer32
        TypeCase { "i32_valid", probe<std::int32_t>(), R"({"v": 42})", "42" },
        TypeCase { "i32_lowest", probe<std::int32_t>(), R"({"v": -2147483648})", "-2147483648" },
        TypeCase { "i32_highest", probe<std::int32_t>(), R"({"v": 2147483647})", "2147483647" },
        TypeCase { "i32_absent", probe<std::int32_t>(), R"({})", MISSING },
        TypeCase { "i32_null", probe<std::int32_t>(), R"({"v": null})", invalid("invalid type: null, expected i32") },
        TypeCase { "i32_string", probe<std::int32_t>(), R"({"v": "5"})", invalid(R"(invalid type: string "5", expected i32)") },
        TypeCase { "i32_fraction", probe<std::int32_t>(), R"({"v": 5.5})", invalid("invalid type: floating point `5.5`, expected i32") },
        TypeCase { "i32_whole_fraction", probe<std::int32_t>(), R"({"v": 5.0})", invalid("invalid type: floating point `5.0`, expected i32") },
        TypeCase { "i32_exponent", probe<std::int32_t>(), R"({"v": 1e3})", invalid("invalid type: floating point `1000.0`, expected i32") },
        TypeCase { "i32_above", probe<std::int32_t>(), R"({"v": 2147483648})", invalid("invalid value: integer `2147483648`, expected i32") },
        TypeCase { "i32_below", probe<std::int32_t>(), R"({"v": -2147483649})", invalid("invalid value: integer `-2147483649`, expected i32") },
        // optional integer32
        TypeCase { "optional_i32_valid", probe<std::optional<std::int32_t>>(), R"({"v": -7})", "-7" },
        TypeCase { "optional_i32_absent", probe<std::optional<std::int32_t>>(), R"({})", "none" },
        TypeCase { "optional_i32_null", probe<std::optional<std::int32_t>>(), R"({"v": null})", "none" },
        TypeCase { "optional_i32_fraction", probe<std::optional<std::int32_t>>(), R"({"v": 0.5})", invalid("invalid type: floating point `0.5`, expected i32") },
        TypeCase { "optional_i32_above", probe<std::optional<std::int32_t>>(), R"({"v": 3000000000})", invalid("invalid value: integer `3000000000`, expected i32") },
        // optional integer64
        TypeCase { "optional_i64_lowest", probe<std::optional<std::int64_t>>(), R"({"v": -9223372036854775808})", "-9223372036854775808" },
        TypeCase { "optional_i64_highest", probe<std::optional<std::int64_t>>(), R"({"v": 9223372036854775807})", "9223372036854775807" },
        TypeCase { "optional_i64_absent", probe<std::optional<std::int64_t>>(), R"({})", "none" },
        TypeCase { "optional_i64_null", probe<std::optional<std::int64_t>>(), R"({"v": null})", "none" },
        TypeCase { "optional_i64_string", probe<std::optional<std::int64_t>>(), R"({"v": "1"})", invalid(R"(invalid type: string "1", expected i64)") },
        TypeCase { "optional_i64_fraction", probe<std::optional<std::int64_t>>(), R"({"v": 2.25})", invalid("invalid type: floating point `2.25`, expected i64") },
        TypeCase { "optional_i64_above", probe<std::optional<std::int64_t>>(), R"({"v": 9223372036854775808})", invalid("invalid value: integer `9223372036854775808`, expected i64") },
        // Below the signed range the JSON reader no longer holds an integer.
        TypeCase { "optional_i64_below", probe<std::optional<std::int64_t>>(), R"({"v": -9223372036854775809})", invalid("invalid type: floating point `-9223372036854775808.0`, expected i64") },
        // unsigned32
        TypeCase { "u32_zero", probe<std::uint32_t>(), R"({"v": 0})", "0" },
        TypeCase { "u32_highest", probe<std::uint32_t>(), R"({"v": 4294967295})", "4294967295" },
        TypeCase { "u32_absent", probe<std::uint32_t>(), R"({})", MISSING },
        TypeCase { "u32_null", probe<std::uint32_t>(), R"({"v": null})", invalid("invalid type: null, expected u32") },
        TypeCase { "u32_boolean", probe<std::uint32_t>(), R"({"v": true})", invalid("invalid type: boolean `true`, expected u32") },
        TypeCase { "u32_fraction", probe<std::uint32_t>(), R"({"v": 720.5})", invalid("invalid type: floating point `720.5`, expected u32") },
        TypeCase { "u32_negative", probe<std::uint32_t>(), R"({"v": -1})", invalid("invalid value: integer `-1`, expected u32") },
        TypeCase { "u32_above", probe<std::uint32_t>(), R"({"v": 4294967296})", invalid("invalid value: integer `4294967296`, expected u32") },
        // boolean
        TypeCase { "bool_true", probe<bool>(), R"({"v": true})", "true" },
        TypeCase { "bool_false", probe<bool>(), R"({"v": false})", "false" },
        TypeCase { "bool_absent", probe<bool>(), R"({})", MISSING },
        TypeCase { "bool_null", probe<bool>(), R"({"v": null})", invalid("invalid type: null, expected a boolean") },
        TypeCase { "bool_string", probe<bool>(), R"({"v": "true"})", invalid(R"(invalid type: string "true", expected a boolean)") },
        TypeCase { "bool_integer", probe<bool>(), R"({"v": 1})", invalid("invalid type: integer `1`, expected a boolean") },
        // optional boolean
        TypeCase { "optional_bool_valid", probe<std::optional<bool>>(), R"({"v": true})", "true" },
        TypeCase { "optional_bool_absent", probe<std::optional<bool>>(), R"({})", "none" },
        TypeCase { "optional_bool_null", probe<std::optional<bool>>(), R"({"v": null})", "none" },
        TypeCase { "optional_bool_integer", probe<std::optional<bool>>(), R"({"v": 0})", invalid("invalid type: integer `0`, expected a boolean") },
        // text list
        TypeCase { "text_list_valid", probe<std::vector<std::string>>(), R"({"v": ["-y", "srv"]})", R"(["-y","srv"])" },
        TypeCase { "text_list_empty", probe<std::vector<std::string>>(), R"({"v": []})", "[]" },
        TypeCase { "text_list_absent", probe<std::vector<std::string>>(), R"({})", MISSING },
        TypeCase { "text_list_null", probe<std::vector<std::string>>(), R"({"v": null})", invalid("invalid type: null, expected a sequence") },
        TypeCase { "text_list_string", probe<std::vector<std::string>>(), R"({"v": "-y"})", invalid(R"(invalid type: string "-y", expected a sequence)") },
        TypeCase { "text_list_element", probe<std::vector<std::string>>(), R"({"v": ["a", 2]})", invalid("invalid type: integer `2`, expected a string") },
        TypeCase { "text_list_null_element", probe<std::vector<std::string>>(), R"({"v": [null]})", invalid("invalid type: null, expected a string") },
        // JSON array
        TypeCase { "array_valid", probe<json>(), R"({"v": [1, "a", null, {"k": [2.5]}]})", R"([1,"a",null,{"k":[2.5]}])" },
        TypeCase { "array_absent", probe<json>(), R"({})", MISSING },
        TypeCase { "array_null", probe<json>(), R"({"v": null})", invalid("invalid type: null, expected a sequence") },
        TypeCase { "array_object", probe<json>(), R"({"v": {"a": 1}})", invalid("invalid type: map, expected a sequence") },
        // optional text map
        TypeCase { "text_map_valid", probe<Map>(), R"({"v": {"B": "2", "A": ""}})", R"({"A":"","B":"2"})" },
        TypeCase { "text_map_absent", probe<Map>(), R"({})", "none" },
        TypeCase { "text_map_null", probe<Map>(), R"({"v": null})", "none" },
        TypeCase { "text_map_array", probe<Map>(), R"({"v": ["A"]})", invalid("invalid type: sequence, expected a map") },
        TypeCase { "text_map_value", probe<Map>(), R"({"v": {"A": 1}})", invalid("invalid type: integer `1`, expected a string") },
        // the payload itself
        TypeCase { "unknown_keys_ignored", probe<std::string>(), R"({"V": 1, "v": "x", "vv": null})", R"("x")" },
        TypeCase { "payload_not_an_object", probe<std::string>(), R"(["v"])", MISSING },
        TypeCase { "payload_null_optional", probe<std::optional<bool>>(), "null", "none" }),
    [](auto const& info) { return std::string(info.param.name); });

// With read_with the caller's reader supplies only the reason, and ArgumentReader puts the
// argument and command names in front of it.
TEST(ArgumentReader, StructuredArgumentsKeepTheBridgeWording)
{
    auto payload = json::parse(R"({"memory": 3})");
    ArgumentReader in("add_memory", payload);
    // Ignores its input and fails each time, so the 3 in the payload doesn't matter and the test
    // sees only how the error is wrapped.
    auto reader = [](json const&) -> Result<int> { return Error { "invalid length 2, expected struct X with 6 elements" }; };
    int out = 0;
    EXPECT_EQ(in.read_with("memory", out, reader).error().message,
        "invalid args `memory` for command `add_memory`: invalid length 2, expected struct X with 6 elements");
    // The payload has no such key, so the missing-key text must appear in place of the reader's
    // own error.
    EXPECT_EQ(in.read_with("other", out, reader).error().message,
        "invalid args `other` for command `add_memory`: command add_memory missing required key other");
}

// An error message has to be valid UTF-8 even when it quotes text that isn't. The byte 0xFF can't
// occur in UTF-8, so the message carries U+FFFD in its place, encoded as EF BF BD, while the a
// before it stays.
TEST(ArgumentReader, InvalidUtf8InAMismatchIsReplaced)
{
    // Built directly because json::parse rejects invalid UTF-8, whereas a json string value
    // accepts any bytes. The nested braces make an object with the key v.
    json payload = { { "v", std::string("a\xff") } };
    std::int32_t out = 0;
    // Reading the string as an integer forces the mismatch that quotes it. By default nlohmann's
    // dump() throws on such bytes, so quoting the value that way would end in an exception instead
    // of this message.
    EXPECT_EQ(ArgumentReader("probe", payload).read("v", out).error().message,
        invalid("invalid type: string \"a\xEF\xBF\xBD\", expected i32"));
}

}
}
