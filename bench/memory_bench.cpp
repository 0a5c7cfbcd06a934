/*
 * Times memory search and the memory context listing against hand-written SQL on the same SQLite
 * data. One table of synthetic rows is filled on first use and shared, so both sides read the same
 * database. The search and its bare form take turns inside one benchmark, while the context
 * listing and its baseline are registered separately. The bare search also writes access counts
 * and times, so rows change as the benchmarks run.
 */
#include "memory/memory_commands.h"
#include "memory/memory_record.h"
#include "store_bench_database.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <ctime>

namespace {

using namespace kesmor;

constexpr int ROWS = 100'000;

// 100,000 memories of importance 1 to 10, one in a thousand holding the word
// "vegetariana" (in its summary for half of those).
class MemoryTable {
public:
    // The recursive query counts i from 0 to 99,999. Remainder 11 of 2000 puts the rare word in
    // the content of 50 rows (11, 2011, ... 98011) and remainder 1011 puts it in the summary of 50
    // others. All 100 get importance 2, so last_accessed decides their order. The full-text index
    // is rebuilt once, after the rows are in.
    MemoryTable()
    {
        m_store.exec(R"sql(
            WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < )sql"
            + std::to_string(ROWS) + R"sql()
            INSERT INTO memories (id, memory_type, content, summary, importance, access_count, created_at, tags)
            SELECT printf('m-%06d', i), CASE i % 3 WHEN 0 THEN 'fact' WHEN 1 THEN 'preference' ELSE 'knowledge' END,
                   CASE WHEN i % 2000 = 11 THEN 'É vegetariana desde ' || i
                        ELSE 'O utilizador trabalha no projeto ' || i || ' com a equipa de produto' END,
                   CASE WHEN i % 2000 = 1011 THEN 'vegetariana' ELSE NULL END,
                   1 + i % 10, 0, 1700000000 + i, '["trabalho","projeto"]'
            FROM n;
            INSERT INTO memories_fts(memories_fts) VALUES('rebuild');)sql");
    }
    MemoryState memories() { return MemoryState { m_store.database }; }
    bench::BareSql bare() { return bench::BareSql(*m_store.database); }

private:
    bench::BenchDatabase m_store;
};

// Filled once for every benchmark of the program.
MemoryTable& shared_table()
{
    static MemoryTable table;
    return table;
}

// The trailing space lets a clause be appended directly. The columns must include id and tags,
// which the bare forms look up by name.
std::string const SELECT_MEMORIES = std::string("SELECT ") + memory::MEMORY_COLUMNS + " FROM memories ";

// A memory's tags are stored as JSON text and answered as a list.
void parse_tags(nlohmann::json& row)
{
    auto& tags = row.at("tags");
    // With exceptions off, malformed text becomes a discarded value instead of throwing.
    tags = nlohmann::json::parse(tags.get_ref<std::string const&>(), nullptr, false);
}

// The search beside the same transaction through sqlite3: the ten rows read
// whole, then each one's access count and time updated.
void BM_SearchMemories(benchmark::State& state, std::string query)
{
    auto& table = shared_table();
    auto memories = table.memories();
    auto sql = table.bare();
    // NOT INDEXED keeps SQLite from using an index, so the bare form scans the table. The one
    // bound pattern serves both columns.
    std::string const select = SELECT_MEMORIES
        + "NOT INDEXED WHERE content LIKE ?1 ESCAPE '\\' OR summary LIKE ?1 ESCAPE '\\' "
          "ORDER BY importance DESC, last_accessed DESC LIMIT ?2";
    bench::run_listings_turn_about(
        state, [&] { return memory::search_memories({ query, 10 }, memories); },
        [&] {
            // Takes the write lock before reading, so the select and its updates form one
            // transaction. With no match it still begins and commits, but updates nothing.
            sql.exec("BEGIN IMMEDIATE");
            auto found = sql.rows(select, bench::contains(query), std::int64_t { 10 });
            auto now = static_cast<std::int64_t>(std::time(nullptr));
            for (auto& row : found) {
                parse_tags(row);
                sql.run("UPDATE memories SET access_count = access_count + 1, last_accessed = ?1 WHERE id = ?2", now,
                    row.at("id").get_ref<std::string const&>());
            }
            sql.exec("COMMIT");
            // The rows carry the access counts as read, before the updates.
            return found;
        });
}
// The three words match 100 rows, none, and 99,950: "projeto" is in every content except the 50
// that hold the rare word.
BENCHMARK_CAPTURE(BM_SearchMemories, rare_word, std::string("vegetariana"))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchMemories, no_match, std::string("inexistente"))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchMemories, common_word, std::string("projeto"))->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GetMemoryDataContext(benchmark::State& state)
{
    auto& table = shared_table();
    auto memories = table.memories();
    bench::run_listing(state, [&] { return memory::get_memory_data_context({}, memories); });
}
BENCHMARK(BM_GetMemoryDataContext)->Unit(benchmark::kMillisecond);

void BM_GetMemoryDataContext_Baseline(benchmark::State& state)
{
    auto sql = shared_table().bare();
    // Importance 7 to 10 covers 40,000 rows, of which 10,000 have importance 10, so the 20
    // returned all come from those.
    std::string const select
        = SELECT_MEMORIES + "WHERE importance >= 7 ORDER BY importance DESC, last_accessed DESC LIMIT ?1";
    bench::run_bare_listing(state, [&] {
        auto found = sql.rows(select, std::int64_t { 20 });
        for (auto& row : found)
            parse_tags(row);
        return found;
    });
}
BENCHMARK(BM_GetMemoryDataContext_Baseline)->Unit(benchmark::kMillisecond);
}
