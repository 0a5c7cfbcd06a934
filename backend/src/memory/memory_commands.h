#pragma once

#include "memory/memory_input.h"
#include "platform/result.h"
#include "state/database_states.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

// The long-term memory commands. Each body holds the database lock for its
// whole run; one that runs several statements runs them in one transaction, so
// a failure leaves nothing of what it wrote. Errors are the engine's message,
// a row's column error (see history::RowReader) or Database::POISONED. A
// limit is from 1 to history::MAX_LIST_LIMIT (checked_limit's error
// otherwise). Command worker.
namespace kesmor::memory {

struct AddMemoryArgs {
    MemoryInput memory; // read by read_memory_input
};

struct DeleteMemoryArgs {
    std::string id;
};

struct SearchMemoriesArgs {
    std::string query;
    std::int32_t limit = 0;
};

struct GetAllMemoriesArgs {
    std::int32_t limit = 0;
};

struct GetRecentMemoriesArgs {
    std::int32_t limit = 0;
};

struct GetMemoriesByTypeArgs {
    std::string memory_type;
    std::int32_t limit = 0;
};

struct GetMemoryDataContextArgs {
    std::optional<std::int32_t> limit; // absent: 20
};

struct UpdateMemoryImportanceArgs {
    std::string id;
    std::int32_t importance = 0;
};

// Stores the memory (importance 5 and no tags unless given) with its full-text
// entry; the new Memory.
Result<nlohmann::json> add_memory(AddMemoryArgs const& args, MemoryState& state);

// Removes the memory and its full-text entry; null. An unknown id is no error.
Result<nlohmann::json> delete_memory(DeleteMemoryArgs const& args, MemoryState& state);

// Memories whose content or summary holds the query (taken literally, ASCII
// letters in either case), most important first, then latest accessed. Each
// one returned is counted as accessed now; the records show the values from
// before this search.
Result<nlohmann::json> search_memories(SearchMemoriesArgs const& args, MemoryState& state);

// Most important first, then newest.
Result<nlohmann::json> get_all_memories(GetAllMemoriesArgs const& args, MemoryState& state);

// Latest accessed first (never accessed last), then most important.
Result<nlohmann::json> get_recent_memories(GetRecentMemoriesArgs const& args, MemoryState& state);

// Memories of one type, most important first, then latest accessed.
Result<nlohmann::json> get_memories_by_type(GetMemoriesByTypeArgs const& args, MemoryState& state);

// Memories of importance 7 or more for the system prompt, most important
// first, then latest accessed.
Result<nlohmann::json> get_memory_data_context(GetMemoryDataContextArgs const& args, MemoryState& state);

// Stores any 32-bit importance; null. An unknown id is no error.
Result<nlohmann::json> update_memory_importance(UpdateMemoryImportanceArgs const& args, MemoryState& state);

}
