/*
 * Makes the values that the stores put into their statements: record ids, times, row limits and
 * search patterns.
 */
#include "history/record_values.h"

#include <fmt/format.h>

#include <chrono>
#include <uuid/uuid.h>

namespace kesmor::history {

std::string new_record_id()
{
    // uuid_generate_random reads the kernel's random source (getrandom or
    // /dev/urandom) and sets the version and variant bits.
    uuid_t uuid;
    uuid_generate_random(uuid);
    // Holds 36 characters and the closing NUL that uuid_unparse_lower writes; the NUL stays out of
    // the returned string.
    char text[37];
    uuid_unparse_lower(uuid, text);
    return std::string(text, 36);
}

std::int64_t unix_now()
{
    using namespace std::chrono;
    return floor<seconds>(system_clock::now()).time_since_epoch().count();
}

Result<std::int64_t> checked_limit(std::int64_t limit)
{
    if (limit < 1 || limit > MAX_LIST_LIMIT)
        return Error { fmt::format("limit must be between 1 and {}: {}", MAX_LIST_LIMIT, limit) };
    return limit;
}

std::string contains_pattern(std::string_view query)
{
    std::string pattern;
    pattern.reserve(query.size() + 2);
    pattern += '%';
    // For example, 50%_a becomes %50\%\_a%. An empty query becomes %%, which matches any text.
    for (char c : query) {
        if (c == '%' || c == '_' || c == LIKE_ESCAPE)
            pattern += LIKE_ESCAPE;
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

}
