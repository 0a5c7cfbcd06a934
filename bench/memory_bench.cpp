#include "memory/memory_commands.h"
#include "store_bench_database.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace {

using namespace kesmor;

constexpr int ROWS = 100'000;

// 100,000 memories of importance 1 to 10, one in a thousand holding the word
// "vegetariana" (in its summary for half of those).
class MemoryTable {
public:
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

private:
    bench::BenchDatabase m_store;
};

// Filled once for every benchmark of the program.
MemoryTable& shared_table()
{
    static MemoryTable table;
    return table;
}

void BM_SearchMemories(benchmark::State& state, std::string query)
{
    auto& table = shared_table();
    auto memories = table.memories();
    bench::run_listing(state, [&] { return memory::search_memories({ query, 10 }, memories); });
}
BENCHMARK_CAPTURE(BM_SearchMemories, rare_word, std::string("vegetariana"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchMemories, no_match, std::string("inexistente"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchMemories, common_word, std::string("projeto"))->Unit(benchmark::kMillisecond);

void BM_GetMemoryDataContext(benchmark::State& state)
{
    auto& table = shared_table();
    auto memories = table.memories();
    bench::run_listing(state, [&] { return memory::get_memory_data_context({}, memories); });
}
BENCHMARK(BM_GetMemoryDataContext)->Unit(benchmark::kMillisecond);

}
