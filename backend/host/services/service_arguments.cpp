/*
 * Reads typed values out of the JSON arguments of a command. The readers look a key up, check its
 * JSON type before converting, since the library throws on a mismatch, and answer with a value or
 * an error text naming key and command. All but required_value go through find, which decides what
 * counts as absent.
 */
#include "services/service_arguments.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdint>

namespace kesmor::host::arguments {
namespace {

using nlohmann::json;

// A null value counts as absent, and so does every key when args is not an object. The pointer
// leads into args and is good only while args lives unchanged.
json const* find(json const& args, std::string_view key)
{
    if (!args.is_object())
        return nullptr;
    auto found = args.find(key);
    if (found == args.end() || found->is_null())
        return nullptr;
    return &*found;
}

Error missing(std::string_view command, std::string_view key)
{
    return Error { fmt::format(
        "invalid args `{}` for command `{}`: command {} missing required key {}", key, command, command, key) };
}

Error wrong_type(std::string_view command, std::string_view key, std::string_view expected)
{
    return Error { fmt::format("invalid args `{}` for command `{}`: expected {}", key, command, expected) };
}

}

Result<std::string> required_string(json const& args, std::string_view command, std::string_view key)
{
    auto const* value = find(args, key);
    if (!value)
        return missing(command, key);
    if (!value->is_string())
        return wrong_type(command, key, "a string");
    return value->get<std::string>();
}

Result<bool> required_bool(json const& args, std::string_view command, std::string_view key)
{
    auto const* value = find(args, key);
    if (!value)
        return missing(command, key);
    if (!value->is_boolean())
        return wrong_type(command, key, "a boolean");
    return value->get<bool>();
}

Result<double> required_number(json const& args, std::string_view command, std::string_view key)
{
    auto const* value = find(args, key);
    if (!value)
        return missing(command, key);
    if (!value->is_number())
        return wrong_type(command, key, "a number");
    return value->get<double>();
}

Result<int> optional_int(json const& args, std::string_view command, std::string_view key, int fallback)
{
    auto const* value = find(args, key);
    if (!value)
        return fallback;
    // The number is read at 64 bits because a direct read as int would cut it silently: 4294967297
    // would come out as 1. A value written 1.0 is stored as floating point and is refused.
    if (!value->is_number_integer() || value->get<std::int64_t>() < INT32_MIN || value->get<std::int64_t>() > INT32_MAX)
        return wrong_type(command, key, "a whole number");
    return static_cast<int>(value->get<std::int64_t>());
}

Result<std::vector<std::string>> required_strings(json const& args, std::string_view command, std::string_view key)
{
    auto const* value = find(args, key);
    if (!value)
        return missing(command, key);
    if (!value->is_array())
        return wrong_type(command, key, "an array of strings");
    std::vector<std::string> texts;
    // One item of another type fails the whole call; an empty array passes and gives an empty
    // list.
    for (auto const& item : *value) {
        if (!item.is_string())
            return wrong_type(command, key, "an array of strings");
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

Result<std::uint64_t> required_id(json const& args, std::string_view command, std::string_view key)
{
    auto const* value = find(args, key);
    if (!value)
        return missing(command, key);
    // The JSON parser stores whole numbers without a minus sign as unsigned, so 7 passes while -7,
    // 7.5 and 0 are refused.
    if (!value->is_number_unsigned() || value->get<std::uint64_t>() == 0)
        return wrong_type(command, key, "a resource id");
    return value->get<std::uint64_t>();
}

Result<json const*> required_value(json const& args, std::string_view command, std::string_view key)
{
    // Null is a value here, so find cannot be used: {"value": null} succeeds with a pointer to the
    // null.
    if (!args.is_object() || !args.contains(key))
        return missing(command, key);
    return &*args.find(key);
}

Result<json const*> required_object(json const& args, std::string_view command, std::string_view key)
{
    auto const* value = find(args, key);
    if (!value)
        return missing(command, key);
    if (!value->is_object())
        return wrong_type(command, key, "an object");
    return value;
}

Result<json const*> optional_object(json const& args, std::string_view command, std::string_view key)
{
    auto const* value = find(args, key);
    if (value && !value->is_object())
        return wrong_type(command, key, "an object");
    // An absent key succeeds with a null pointer, which callers must test before use.
    return value;
}

Result<std::optional<std::string>> optional_string(json const& args, std::string_view command, std::string_view key)
{
    auto const* value = find(args, key);
    // Absent and empty differ: no key gives an empty optional, "" gives an optional holding an
    // empty text.
    if (!value)
        return std::optional<std::string> {};
    if (!value->is_string())
        return wrong_type(command, key, "a string");
    return std::optional<std::string>(value->get<std::string>());
}

std::string command_not_found(std::string_view service, std::string_view command)
{
    return fmt::format("Command plugin:{}|{} not found", service, command);
}

}
