#include "history/event_commands.h"
#include "history/session_commands.h"
#include "store_bench_database.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace {

using namespace kesmor;

constexpr int ROWS = 100'000;

void BM_LogEvent(benchmark::State& state)
{
    bench::BenchDatabase store;
    TicketState tickets { store.database };
    auto session = history::start_session(tickets).value().at("id").get<std::string>();
    history::LogEventArgs args { .session_id = session,
        .event_type = "message",
        .role = "user",
        .content = "Qual é a previsão do tempo para amanhã em Lisboa?",
        .metadata = R"({"model":"m","tokens":42})" };
    for (auto _ : state) {
        auto logged = history::log_event(args, tickets);
        if (!logged.ok())
            state.SkipWithError(logged.error().message.c_str());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogEvent)->Unit(benchmark::kMicrosecond);

// 100,000 events over 1,000 sessions, one in a thousand holding the word
// "orçamento"; the searches ask for it, for a word in none, and for a common one.
class EventTable {
public:
    EventTable()
    {
        m_store.exec(R"sql(
            WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < )sql"
            + std::to_string(ROWS) + R"sql()
            INSERT INTO agent_events (id, session_id, event_type, role, content, timestamp)
            SELECT printf('e-%06d', i), printf('s-%04d', i % 1000), 'message',
                   CASE i % 2 WHEN 0 THEN 'user' ELSE 'assistant' END,
                   CASE WHEN i % 1000 = 7 THEN 'Revise o orçamento de ' || i
                        ELSE 'Mensagem número ' || i || ' sobre o projeto e as tarefas da semana' END,
                   1700000000 + i
            FROM n;)sql");
    }
    TicketState tickets() { return TicketState { m_store.database }; }

private:
    bench::BenchDatabase m_store;
};

void BM_SearchEvents(benchmark::State& state, std::string query)
{
    static EventTable table;
    auto tickets = table.tickets();
    bench::run_listing(state, [&] { return history::search_events({ query, 50 }, tickets); });
}
BENCHMARK_CAPTURE(BM_SearchEvents, rare_word, std::string("orçamento"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchEvents, no_match, std::string("inexistente"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchEvents, common_word, std::string("projeto"))->Unit(benchmark::kMillisecond);

}
