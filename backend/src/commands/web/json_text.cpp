/*
 * Wraps the JSON library so that bad input to parsing becomes an Error and bad UTF-8 in dumping is
 * replaced instead of throwing.
 */
#include "commands/web/json_text.h"

#include <nlohmann/json.hpp>

namespace kesmor::web {

Result<nlohmann::json> parse_json(std::string_view text)
{
    try {
        return nlohmann::json::parse(text);
    } catch (nlohmann::json::parse_error const& error) {
        // The library's text starts with its own "[json.exception...] " tag.
        std::string message = error.what();
        // "[json.exception.parse_error.101] parse error at…" is cut to "parse error at…".
        if (auto end = message.find("] "); message.starts_with("[json.exception") && end != std::string::npos)
            message.erase(0, end + 2);
        return Error { message };
    }
}

std::string compact_json(nlohmann::json const& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}
