#pragma once

#include "platform/result.h"

#include <cstdint>
#include <string>
#include <string_view>

// Values shared by the history and memory stores.
namespace kesmor::history {

// A new record id: a version-4 UUID from the system's secure random source,
// as 36 lower-case hexadecimal characters with hyphens.
std::string new_record_id();

// The current time in whole seconds since the Unix epoch.
std::int64_t unix_now();

// The escape character of every LIKE of the stores; the statements say
// "LIKE ?n ESCAPE '\'".
inline constexpr char LIKE_ESCAPE = '\\';

// The most rows a list command answers: the largest list the web tier asks
// for (the memories of the settings screen).
inline constexpr std::int64_t MAX_LIST_LIMIT = 100;

// A list command's limit when it is from 1 to MAX_LIST_LIMIT; otherwise the
// error "limit must be between 1 and 100: {limit}".
Result<std::int64_t> checked_limit(std::int64_t limit);

// A LIKE pattern that matches text holding query anywhere, taken literally:
// "%", "_" and the escape character in the query match only themselves.
std::string contains_pattern(std::string_view query);

}
