#include "memory/memory_commands.h"

#include "history/record_values.h"
#include "history/run_statement.h"
#include "memory/memory_record.h"

#include <nlohmann/json.hpp>

namespace kesmor::memory {

namespace {

    using db::Connection;
    using history::bound_statement;
    using history::run_statement;
    using nlohmann::json;

    constexpr std::int32_t DEFAULT_IMPORTANCE = 5;
    constexpr std::int32_t DEFAULT_CONTEXT_LIMIT = 20;

    std::string const SELECT_MEMORIES = std::string("SELECT ") + MEMORY_COLUMNS + " FROM memories ";

    // Reads every row of the listing that follows SELECT_MEMORIES.
    template<typename... Values>
    Result<std::vector<Memory>> list(Connection& connection, std::string_view rest, Values const&... values)
    {
        auto statement = KESMOR_TRY(bound_statement(connection, SELECT_MEMORIES + std::string(rest), values...));
        return history::read_rows(statement, read_memory);
    }

    template<typename... Values>
    Result<json> list_json(MemoryState& state, std::string_view rest, Values const&... values)
    {
        return state.database->locked([&](Connection& connection) -> Result<json> {
            return json(KESMOR_TRY(list(connection, rest, values...)));
        });
    }

}

Result<json> add_memory(AddMemoryArgs const& args, MemoryState& state)
{
    auto const& input = args.memory;
    Memory memory {
        .id = history::new_record_id(),
        .memory_type = input.memory_type,
        .content = input.content,
        .summary = input.summary,
        .importance = input.importance.value_or(DEFAULT_IMPORTANCE),
        .access_count = 0,
        .last_accessed = std::nullopt,
        .created_at = history::unix_now(),
        .source_session_id = input.source_session_id,
        .tags = input.tags.value_or(std::vector<std::string>()),
    };
    // The row and its full-text entry land together or not at all.
    return state.database->transaction([&](Connection& connection) -> Result<json> {
        KESMOR_TRY(run_statement(connection,
            "INSERT INTO memories (id, memory_type, content, summary, importance, access_count, created_at, "
            "source_session_id, tags) VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6, ?7, ?8)",
            memory.id, memory.memory_type, memory.content, memory.summary, memory.importance, memory.created_at,
            memory.source_session_id, tags_text(memory.tags)));
        KESMOR_TRY(run_statement(connection,
            "INSERT INTO memories_fts(rowid, content) SELECT rowid, content FROM memories WHERE id = ?1", memory.id));
        return json(memory);
    });
}

Result<json> delete_memory(DeleteMemoryArgs const& args, MemoryState& state)
{
    return state.database->transaction([&](Connection& connection) -> Result<json> {
        // The external-content index finds the words to drop by reading the
        // row, so its entry goes first. A broken index does not keep the user
        // from deleting the memory: its error is passed over.
        (void)run_statement(
            connection, "DELETE FROM memories_fts WHERE rowid IN (SELECT rowid FROM memories WHERE id = ?1)", args.id);
        KESMOR_TRY(run_statement(connection, "DELETE FROM memories WHERE id = ?1", args.id));
        return json(nullptr);
    });
}

Result<json> search_memories(SearchMemoriesArgs const& args, MemoryState& state)
{
    auto limit = KESMOR_TRY(history::checked_limit(args.limit));
    return state.database->transaction([&](Connection& connection) -> Result<json> {
        // Every row is read before any is updated: the updates change a sort
        // key of the running query. The substring test must read every row
        // anyway; walking them in importance order through the index costs a
        // random table read each, several times a plain scan and sort.
        auto found = KESMOR_TRY(list(connection,
            "NOT INDEXED WHERE content LIKE ?1 ESCAPE '\\' OR summary LIKE ?1 ESCAPE '\\' "
            "ORDER BY importance DESC, last_accessed DESC LIMIT ?2",
            history::contains_pattern(args.query), limit));
        if (!found.empty()) {
            auto now = history::unix_now();
            auto update = KESMOR_TRY(connection.prepare(
                "UPDATE memories SET access_count = access_count + 1, last_accessed = ?1 WHERE id = ?2"));
            for (auto const& memory : found) {
                // A failed count loses only the statistic, never the answer.
                update.reset();
                if (update.bind_all(now, std::string_view(memory.id)).ok())
                    (void)update.run();
            }
        }
        return json(found);
    });
}

Result<json> get_all_memories(GetAllMemoriesArgs const& args, MemoryState& state)
{
    return list_json(
        state, "ORDER BY importance DESC, created_at DESC LIMIT ?1", KESMOR_TRY(history::checked_limit(args.limit)));
}

Result<json> get_recent_memories(GetRecentMemoriesArgs const& args, MemoryState& state)
{
    return list_json(
        state, "ORDER BY last_accessed DESC, importance DESC LIMIT ?1", KESMOR_TRY(history::checked_limit(args.limit)));
}

Result<json> get_memories_by_type(GetMemoriesByTypeArgs const& args, MemoryState& state)
{
    return list_json(state, "WHERE memory_type = ?1 ORDER BY importance DESC, last_accessed DESC LIMIT ?2",
        args.memory_type, KESMOR_TRY(history::checked_limit(args.limit)));
}

Result<json> get_memory_data_context(GetMemoryDataContextArgs const& args, MemoryState& state)
{
    return list_json(state, "WHERE importance >= 7 ORDER BY importance DESC, last_accessed DESC LIMIT ?1",
        KESMOR_TRY(history::checked_limit(args.limit.value_or(DEFAULT_CONTEXT_LIMIT))));
}

Result<json> update_memory_importance(UpdateMemoryImportanceArgs const& args, MemoryState& state)
{
    return state.database->locked([&](Connection& connection) -> Result<json> {
        KESMOR_TRY(
            run_statement(connection, "UPDATE memories SET importance = ?1 WHERE id = ?2", args.importance, args.id));
        return json(nullptr);
    });
}

}
