/*
 * Converts a Memory between its database row, its JSON form and the text kept in the tags column.
 * Tags are written as a JSON array and parsed back when a row is read, leniently, whereas an error
 * in reading any column fails the whole row.
 */
#include "memory/memory_record.h"

#include "history/json_or_null.h"

#include <nlohmann/json.hpp>

namespace kesmor::memory {

using history::or_null;

namespace {

    // All or nothing: ["a", 1] gives no tags rather than just "a".
    std::vector<std::string> parse_tags(std::string const& text)
    {
        // Without exceptions, malformed text yields a discarded value, which is not an array and
        // so falls into the empty result below.
        auto parsed = nlohmann::json::parse(text, nullptr, false);
        if (!parsed.is_array())
            return {};
        std::vector<std::string> tags;
        for (auto const& tag : parsed) {
            if (!tag.is_string())
                return {};
            tags.push_back(tag.get<std::string>());
        }
        return tags;
    }

}

void to_json(nlohmann::json& json, Memory const& memory)
{
    // The library turns a list made up only of string-keyed pairs into an object.
    json = {
        { "id", memory.id },
        { "memory_type", memory.memory_type },
        { "content", memory.content },
        { "summary", or_null(memory.summary) },
        { "importance", memory.importance },
        { "access_count", memory.access_count },
        { "last_accessed", or_null(memory.last_accessed) },
        { "created_at", memory.created_at },
        { "source_session_id", or_null(memory.source_session_id) },
        { "tags", memory.tags },
    };
}

Result<Memory> read_memory(history::RowReader const& row)
{
    // Tags are read first, so a row without them names that column whatever
    // else is wrong with it.
    auto tags = KESMOR_TRY(row.text(9, "tags"));
    // The numbers passed below are positions in MEMORY_COLUMNS, so a change to that list has to be
    // made here as well.
    Memory memory;
    memory.tags = parse_tags(tags);
    memory.id = KESMOR_TRY(row.text(0, "id"));
    memory.memory_type = KESMOR_TRY(row.text(1, "memory_type"));
    memory.content = KESMOR_TRY(row.text(2, "content"));
    memory.summary = KESMOR_TRY(row.optional_text(3, "summary"));
    memory.importance = KESMOR_TRY(row.int32(4, "importance"));
    memory.access_count = KESMOR_TRY(row.int32(5, "access_count"));
    memory.last_accessed = KESMOR_TRY(row.optional_int64(6, "last_accessed"));
    memory.created_at = KESMOR_TRY(row.int64(7, "created_at"));
    memory.source_session_id = KESMOR_TRY(row.optional_text(8, "source_session_id"));
    return memory;
}

// The counterpart of parse_tags; an empty list is stored as "[]", which reads back as no tags.
std::string tags_text(std::vector<std::string> const& tags)
{
    // Replacing invalid UTF-8 keeps the dump from failing.
    return nlohmann::json(tags).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}
