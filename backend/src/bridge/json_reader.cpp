/*
 * Turns one JSON value into a C++ value, or into an error text that says what was found and what
 * was wanted. The readers check the kind of the value before taking it out, because the library's
 * get would throw on a mismatch or quietly convert between number types. The integer readers share
 * one template that checks the range as well, and the list and map readers pass their elements to
 * the string reader. No state is kept between calls.
 */
#include "bridge/json_reader.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>

namespace kesmor::bridge {
namespace {

using json = nlohmann::json;

// The shortest text that reads back as the same double, always with a decimal
// point or an exponent so that it never looks like an integer.
std::string float_text(double number)
{
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
    if (error != std::errc {})
        return fmt::format("{}", number);
    std::string text(buffer, end);
    // 720 prints as "720" and becomes "720.0", while "720.5" and "1e+300" already show they are
    // floats. The second test leaves "nan" and "inf" without a suffix.
    if (text.find_first_of(".e") == std::string::npos && text.find_first_not_of("-0123456789") == std::string::npos)
        text += ".0";
    return text;
}

// Reads an integer of the kind of Int (signed or not, any width up to 64
// bits), rejecting floats by type and integers that do not fit by value.
template<typename Int>
Result<Int> read_integer(json const& value, std::string_view wanted)
{
    if (!value.is_number_integer())
        return invalid_type(value, wanted);
    // The library's parser stores non-negative integers as unsigned, so this branch must come
    // first: reading a value above the int64 maximum as signed would wrap it to a negative number.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        // For int32 the limit is 2147483647, so 2147483648 is an invalid value, not an invalid
        // type.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
            return invalid_value(value, wanted);
        return static_cast<Int>(number);
    }
    // Negative numbers arrive here, but so can positive ones that C++ code stored as signed, hence
    // the upper bounds below.
    auto number = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<Int>) {
        // The sign is tested before the cast, which would turn -1 into the largest uint64.
        if (number < 0 || static_cast<std::uint64_t>(number) > std::numeric_limits<Int>::max())
            return invalid_value(value, wanted);
    } else {
        if (number < std::numeric_limits<Int>::min() || number > std::numeric_limits<Int>::max())
            return invalid_value(value, wanted);
    }
    return static_cast<Int>(number);
}

}

std::string describe(json const& value)
{
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float:
        return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case json::value_t::string:
        // Outside text may hold invalid UTF-8; the reason must still be text.
        return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    case json::value_t::binary:
        return "byte array";
    case json::value_t::discarded:
        break;
    }
    return "nothing";
}

Error invalid_type(json const& found, std::string_view wanted)
{
    return Error { fmt::format("invalid type: {}, expected {}", describe(found), wanted) };
}

Error invalid_value(json const& found, std::string_view wanted)
{
    return Error { fmt::format("invalid value: {}, expected {}", describe(found), wanted) };
}

Result<std::string> read_string(json const& value)
{
    if (!value.is_string())
        return invalid_type(value, "a string");
    return value.get<std::string>();
}

Result<std::int32_t> read_i32(json const& value) { return read_integer<std::int32_t>(value, "i32"); }

Result<std::int64_t> read_i64(json const& value) { return read_integer<std::int64_t>(value, "i64"); }

Result<std::uint32_t> read_u32(json const& value) { return read_integer<std::uint32_t>(value, "u32"); }

Result<bool> read_bool(json const& value)
{
    if (!value.is_boolean())
        return invalid_type(value, "a boolean");
    return value.get<bool>();
}

Result<std::vector<std::string>> read_string_list(json const& value)
{
    if (!value.is_array())
        return invalid_type(value, "a sequence");
    std::vector<std::string> list;
    list.reserve(value.size());
    // The first element that is not a string ends the read, and its error stands for the whole
    // list: ["a", 5] gives "invalid type: integer `5`, expected a string".
    for (auto const& element : value)
        list.push_back(KESMOR_TRY(read_string(element)));
    return list;
}

Result<json> read_array(json const& value)
{
    if (!value.is_array())
        return invalid_type(value, "a sequence");
    return value;
}

Result<std::map<std::string, std::string>> read_string_map(json const& value)
{
    if (!value.is_object())
        return invalid_type(value, "a map");
    std::map<std::string, std::string> map;
    // As in the list, one bad value fails the whole map; the error does not name its key.
    for (auto const& [key, element] : value.items())
        map.emplace(key, KESMOR_TRY(read_string(element)));
    return map;
}

}
