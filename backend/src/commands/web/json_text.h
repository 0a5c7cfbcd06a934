#pragma once

#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace kesmor::web {

// Parses JSON text; the error is the parser's description of the fault.
Result<nlohmann::json> parse_json(std::string_view text);

// Compact JSON text; text that is not valid UTF-8 has U+FFFD in its place.
std::string compact_json(nlohmann::json const& value);

}
