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

void BM_SearchMemories(benchmark::State& state, std::string query)
{
    static MemoryTable table;
    auto memories = table.memories();
    std::size_t found = 0;
    for (auto _ : state) {
        auto result = memory::search_memories({ query, 10 }, memories);
        if (!result.ok())
            state.SkipWithError(result.error().message.c_str());
        else
            found = result.value().size();
    }
    state.counters["found"] = static_cast<double>(found);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_SearchMemories, rare_word, std::string("vegetariana"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchMemories, no_match, std::string("inexistente"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchMemories, common_word, std::string("projeto"))->Unit(benchmark::kMillisecond);

void BM_GetMemoryDataContext(benchmark::State& state)
{
    static MemoryTable table;
    auto memories = table.memories();
    for (auto _ : state) {
        auto result = memory::get_memory_data_context({}, memories);
        if (!result.ok())
            state.SkipWithError(result.error().message.c_str());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetMemoryDataContext)->Unit(benchmark::kMillisecond);

}
