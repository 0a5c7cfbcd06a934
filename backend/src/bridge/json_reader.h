#pragma once

#include "platform/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Readers of one JSON value into a C++ type, and the reasons they give when
// the value does not fit. Every reason has one of two forms:
//
//   "invalid type: <found>, expected <wanted>"   the value is of another kind
//   "invalid value: <found>, expected <wanted>"  the kind fits, the value not
//
// where <found> is describe(value) and <wanted> names the C++ type ("a string",
// "i32", "u32", "a boolean", "a sequence", "a map"). A number written with a
// fraction or an exponent is never an integer, even when its value is whole.
// Readers of structured arguments (elsewhere) build their reasons with the same
// helpers, so all of them read alike. Any thread.
namespace kesmor::bridge {

// "null", "boolean `true`", "integer `-1`", "floating point `720.5`",
// "string \"text\"", "sequence" or "map".
std::string describe(nlohmann::json const& value);

Error invalid_type(nlohmann::json const& found, std::string_view wanted);
Error invalid_value(nlohmann::json const& found, std::string_view wanted);

Result<std::string> read_string(nlohmann::json const& value);
Result<std::int32_t> read_i32(nlohmann::json const& value);
Result<std::int64_t> read_i64(nlohmann::json const& value);
Result<std::uint32_t> read_u32(nlohmann::json const& value);
Result<bool> read_bool(nlohmann::json const& value);
// An array whose every element is a string.
Result<std::vector<std::string>> read_string_list(nlohmann::json const& value);
// An array of any values, returned as it is.
Result<nlohmann::json> read_array(nlohmann::json const& value);
// An object whose every value is a string.
Result<std::map<std::string, std::string>> read_string_map(nlohmann::json const& value);

}
