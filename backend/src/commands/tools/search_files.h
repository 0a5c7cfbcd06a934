#pragma once

#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string_view>

namespace kesmor::tools {

struct NativeToolContext;

inline constexpr std::uint64_t DEFAULT_SEARCH_RESULTS = 50;

// Whether a file name matches a pattern in which "*" stands for any run of
// characters and "?" for exactly one, letter case ignored (Unicode simple
// lower-casing). Both are UTF-8; invalid bytes match only themselves as U+FFFD.
bool wildcard_match(std::string_view pattern, std::string_view name);

// search_files: walks the folder "path" and everything below it for files and
// folders whose names match "pattern" ("Missing pattern"), and answers the
// first "max_results" of them (default 50) as {"files": [{"modified", "path",
// "size"}]}. Folders are listed before what lies inside them; links are listed
// but never followed, protected system folders are not entered, and folders
// that cannot be read are passed over. A folder that does not exist gives no
// hits. `modified` is the local time of the last change in ISO 8601 with its
// UTC offset; `size` is 0 for anything but a regular file.
Result<nlohmann::json> search_files(nlohmann::json const& args, NativeToolContext& context);

}
