#include "history/event_commands.h"
#include "history/session_commands.h"
#include "store_bench_database.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <uuid/uuid.h>

#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace kesmor;

constexpr int ROWS = 100'000;

// The message that both sides of BM_LogEvent log.
std::string const CONTENT = "Qual é a previsão do tempo para amanhã em Lisboa?";
std::string const METADATA = R"({"model":"m","tokens":42})";

// The same transaction through sqlite3: a new random id, the event's row and
// the session's message count.
void log_by_hand(bench::BareSql& sql, std::string const& session)
{
    uuid_t uuid;
    uuid_generate_random(uuid);
    char id[37];
    uuid_unparse_lower(uuid, id);
    sql.exec("BEGIN IMMEDIATE");
    sql.run("INSERT INTO agent_events (id, session_id, event_type, role, content, metadata, timestamp, "
            "parent_event_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        std::string_view(id), session, std::string_view("message"), std::string_view("user"), CONTENT, METADATA,
        static_cast<std::int64_t>(std::time(nullptr)), nullptr);
    sql.run("UPDATE sessions SET user_message_count = user_message_count + 1 WHERE id = ?1", session);
    sql.exec("COMMIT");
}

// log_event and the same transaction by hand, turn about in the same
// iterations (turn_about.h), into one session of one store: a write's time is
// mostly the disk's, which changes from one second to the next, and two
// benchmarks of their own, one after the other, met it at different speeds.
void BM_LogEvent(benchmark::State& state)
{
    bench::BenchDatabase store;
    TicketState tickets { store.database };
    auto session = history::start_session(tickets).value().at("id").get<std::string>();
    bench::BareSql sql(*store.database);
    history::LogEventArgs args { .session_id = session,
        .event_type = "message",
        .role = "user",
        .content = CONTENT,
        .metadata = METADATA };
    bench::measure_turn_about(
        state, [&] { return bench::milliseconds_of([&] { return history::log_event(args, tickets).ok(); }); },
        [&] {
            return bench::milliseconds_of([&] {
                log_by_hand(sql, session);
                return true;
            });
        },
        "baseline_ms", "log_event failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogEvent)->UseManualTime()->Unit(benchmark::kMicrosecond);

// 100,000 events over 1,000 sessions, one in a thousand holding the word
// "orçamento"; the searches ask for it, for a word in none, and for a common one.
// Filled once for every benchmark of the program.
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
        // The rows are moved from the write-ahead log into the database and
        // written out before any run is timed: otherwise the first searches
        // look pages up in the log and meet the writeback of the new file.
        m_store.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        int fd = ::open(std::filesystem::temp_directory_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::syncfs(fd);
            ::close(fd);
        }
    }
    TicketState tickets() { return TicketState { m_store.database }; }
    bench::BareSql bare() { return bench::BareSql(*m_store.database); }

private:
    bench::BenchDatabase m_store;
};

EventTable& shared_table()
{
    static EventTable table;
    return table;
}

// The search beside the same query through sqlite3, its 50 rows answered as
// JSON.
void BM_SearchEvents(benchmark::State& state, std::string query)
{
    auto tickets = shared_table().tickets();
    auto sql = shared_table().bare();
    bench::run_listings_turn_about(
        state, [&] { return history::search_events({ query, 50 }, tickets); },
        [&] {
            return sql.rows("SELECT id, session_id, event_type, role, content, metadata, timestamp, parent_event_id, "
                            "feedback FROM agent_events WHERE content LIKE ?1 ESCAPE '\\' "
                            "ORDER BY timestamp DESC, rowid DESC LIMIT ?2",
                bench::contains(query), std::int64_t { 50 });
        });
}
BENCHMARK_CAPTURE(BM_SearchEvents, rare_word, std::string("orçamento"))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchEvents, no_match, std::string("inexistente"))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchEvents, common_word, std::string("projeto"))->UseManualTime()->Unit(benchmark::kMillisecond);
}
