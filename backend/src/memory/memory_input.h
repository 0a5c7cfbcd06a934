#pragma once

#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesmor::memory {

// A new long-term memory as add_memory receives it, fields in the order of
// its array form.
struct MemoryInput {
    std::string memory_type;
    std::string content;
    std::optional<std::string> summary;
    std::optional<std::int32_t> importance; // absent: 5
    std::optional<std::vector<std::string>> tags; // absent: none
    std::optional<std::string> source_session_id;
};

// Reads a MemoryInput from an object with the snake_case keys of its fields
// (other keys ignored) or from an array of exactly six elements in field order,
// where the optional ones may be null. The errors:
//   "invalid type: {found}, expected struct MemoryInput" (neither form)
//   "invalid length {n}, expected struct MemoryInput with 6 elements"
//   "missing field `{name}`" (memory_type or content)
//   "invalid type: {found}, expected {what} for field `{name}`"
//   "invalid value: integer `{n}`, expected a 32-bit integer for field `importance`"
// where found describes the value met, for example "null", "integer `5`",
// "floating point `1.5`", "string \"x\"".
Result<MemoryInput> read_memory_input(nlohmann::json const& value);

// The same from JSON text, where a field can also occur twice in the object:
// "duplicate field `{name}`". Text that is no JSON: "the memory is not valid JSON".
Result<MemoryInput> parse_memory_input(std::string_view text);

}
