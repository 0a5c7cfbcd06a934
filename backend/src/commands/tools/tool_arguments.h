#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

// Readers of the keys of a tool's argument value. The value is normally an
// object, but any JSON value is accepted: a key that is absent, null or of
// another type reads as absent, so an array or a number finds every key
// missing and the body answers its default or its missing-argument text.
namespace kesmor::tools {

// The key's string; the view lives as long as the arguments.
std::optional<std::string_view> text_arg(nlohmann::json const& args, std::string_view key);

// The key's value when it is a non-negative integer (a fraction or a numeric
// string is absent).
std::optional<std::uint64_t> parse_unsigned_arg(nlohmann::json const& args, std::string_view key);

// The key's value when it is an integer that fits a signed 64-bit number,
// negative ones included (a fraction or a numeric string is absent).
std::optional<std::int64_t> signed_arg(nlohmann::json const& args, std::string_view key);

}
