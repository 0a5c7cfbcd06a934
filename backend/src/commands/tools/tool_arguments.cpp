/*
 * Looks up one key of a tool's JSON arguments and hands it back typed, or as nullopt. The three
 * readers share member() for the lookup and then differ in which JSON types they accept.
 */
#include "commands/tools/tool_arguments.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace kesmor::tools {
namespace {

nlohmann::json const* member(nlohmann::json const& args, std::string_view key)
{
    if (!args.is_object())
        return nullptr;
    auto found = args.find(key);
    return found == args.end() ? nullptr : &*found;
}

}

std::optional<std::string_view> text_arg(nlohmann::json const& args, std::string_view key)
{
    auto const* value = member(args, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get_ref<std::string const&>();
}

std::optional<std::uint64_t> parse_unsigned_arg(nlohmann::json const& args, std::string_view key)
{
    auto const* value = member(args, key);
    if (!value)
        return std::nullopt;
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>();
    // A signed integer can still hold a non-negative value, for example when the JSON was built in
    // C++ from an int, so 5 stored that way is accepted and -5 is not.
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    return std::nullopt;
}

std::optional<std::int64_t> signed_arg(nlohmann::json const& args, std::string_view key)
{
    auto const* value = member(args, key);
    if (!value)
        return std::nullopt;
    if (value->is_number_unsigned()) {
        auto number = value->get<std::uint64_t>();
        // is_number_integer() is true for unsigned values too, so this range check must come
        // first; otherwise 2^63 would reach the plain conversion below and turn negative.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value->is_number_integer())
        return value->get<std::int64_t>();
    return std::nullopt;
}

}
