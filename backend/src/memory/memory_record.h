#pragma once

#include "history/row_reader.h"
#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesmor::memory {

// One stored long-term memory. Times are Unix seconds.
struct Memory {
    std::string id;
    std::string memory_type;
    std::string content;
    std::optional<std::string> summary;
    std::int32_t importance = 5;
    std::int32_t access_count = 0; // searches that returned it
    std::optional<std::int64_t> last_accessed; // the last such search
    std::int64_t created_at = 0;
    std::optional<std::string> source_session_id;
    std::vector<std::string> tags;
};

// Every key is always present; an absent value is null.
void to_json(nlohmann::json& json, Memory const& memory);

// The columns every memory listing selects, in the order read_memory reads.
inline constexpr char const* MEMORY_COLUMNS
    = "id, memory_type, content, summary, importance, access_count, last_accessed, created_at, source_session_id, tags";

// Reads a row of MEMORY_COLUMNS. The tags column must hold text; text that is
// not a JSON array of strings reads as no tags.
Result<Memory> read_memory(history::RowReader const& row);

// The stored form of a tag list: compact JSON.
std::string tags_text(std::vector<std::string> const& tags);

}
