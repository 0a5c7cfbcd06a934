// What one logged event of the web tier's history store costs the back end.
// The store sends log_event and keeps the session's events itself: it reads
// the session back (get_session_events, get_session_feedback) only when the
// answer spans two seconds of the clock, since it then cannot tell the new
// event's stamp. The figure does the same, the clock read on either side of
// the awaited log_event as the page reads it. The baseline is the bare
// log_event alone, through the same dispatcher, in a session of its own of
// the same size; the two are timed turn about in the same iterations
// (turn_about.h), so that a change of the machine's speed reaches both alike.
// Every answer is written out as the JSON text the page receives.
// The argument is the number of events of 1,000 characters already in the
// session; each iteration's new event is removed again outside the timing,
// so the session keeps its size.
//
// Target: at most 1.25x the baseline, with 10 events in the session as with 1,000.
#include "app/app_state.h"
#include "bridge/app_handle.h"
#include "bridge/command_dispatcher.h"
#include "history/event_commands.h"
#include "history/session_commands.h"
#include "store_bench_database.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>

namespace {

using namespace kesmor;
using json = nlohmann::json;

// 1,000 characters of a chat answer, some of them outside ASCII.
std::string answer_text()
{
    std::string const sentence = "A reunião de amanhã às 9h começa pela revisão do orçamento e das metas. ";
    std::string text;
    std::size_t characters = 0;
    while (characters < 1000) {
        for (unsigned char c : sentence) {
            // A character starts at each byte that is not a continuation byte.
            if ((c & 0xC0) != 0x80 && characters++ == 1000)
                break;
            text.push_back(static_cast<char>(c));
        }
    }
    return text;
}

class LoggedSession {
public:
    explicit LoggedSession(std::int64_t events)
        : m_tickets { m_store.database }
        , m_dispatcher({ m_tickets, m_memory, m_app })
    {
        m_session = history::start_session(m_tickets).value().at("id").get<std::string>();
        m_log = { { "sessionId", m_session }, { "eventType", "message" }, { "role", "assistant" },
            { "content", answer_text() }, { "metadata", R"({"tokens":420,"prompt_tokens":300,"completion_tokens":120})" },
            { "parentEventId", nullptr } };
        history::LogEventArgs args { .session_id = m_session, .event_type = "message", .role = "assistant",
            .content = answer_text(), .metadata = std::nullopt };
        for (std::int64_t i = 0; i < events; ++i)
            if (!history::log_event(args, m_tickets).ok())
                throw std::runtime_error("cannot fill the session");
    }

    // Sends the command and waits for its answer, written out as JSON text.
    json call(benchmark::State& state, std::string name, json args)
    {
        std::promise<Result<json>> done;
        auto answered = done.get_future();
        m_dispatcher.dispatch_command({ std::move(name), std::move(args), "search",
            bridge::Reply([&](Result<json> result) { done.set_value(std::move(result)); }) });
        auto result = answered.get();
        if (!result.ok()) {
            state.SkipWithError(result.error().message.c_str());
            return nullptr;
        }
        benchmark::DoNotOptimize(result.value().dump(-1, ' ', false, json::error_handler_t::replace));
        return std::move(result.value());
    }

    json const& log_args() const { return m_log; }
    json session_args() const { return { { "sessionId", m_session } }; }

    // Takes the event out again, so that the next iteration finds the session as it was.
    void forget(json const& event_id)
    {
        if (event_id.is_string())
            m_store.exec("DELETE FROM agent_events WHERE id = '" + event_id.get<std::string>() + "'");
    }

private:
    struct App : bridge::AppHandle {
        app::AppState app_state;
        app::AppState& state() override { return app_state; }
        Result<void> with_windows(std::function<void(spotlight::Spotlight&)>) override
        {
            return Error { "no windows in this benchmark" };
        }
    };
    bench::BenchDatabase m_store;
    TicketState m_tickets;
    MemoryState m_memory { m_store.database };
    App m_app;
    bridge::CommandDispatcher m_dispatcher;
    std::string m_session;
    json m_log;
};

void BM_LoggedEvent(benchmark::State& state)
{
    LoggedSession session(state.range(0));
    LoggedSession bare(state.range(0));
    // The page's clock: milliseconds, with the store's slack on either side.
    auto const now_ms = [] {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    };
    constexpr std::int64_t SLACK_MS = 2;
    std::int64_t reads = 0;
    auto logged = [&] {
        json id;
        double milliseconds = bench::milliseconds_of([&] {
            auto const before = now_ms();
            id = session.call(state, "log_event", session.log_args());
            if ((before - SLACK_MS) / 1000 != (now_ms() + SLACK_MS) / 1000) {
                ++reads;
                session.call(state, "get_session_events", session.session_args());
                session.call(state, "get_session_feedback", session.session_args());
            }
            return true;
        });
        session.forget(id);
        return milliseconds;
    };
    auto bare_logged = [&] {
        json id;
        double milliseconds = bench::milliseconds_of([&] {
            id = bare.call(state, "log_event", bare.log_args());
            return true;
        });
        bare.forget(id);
        return milliseconds;
    };
    bench::measure_turn_about(state, logged, bare_logged, "baseline_ms", "the event was not logged");
    state.SetItemsProcessed(state.iterations());
    state.counters["reads_back"] = benchmark::Counter(static_cast<double>(reads));
}
BENCHMARK(BM_LoggedEvent)->Arg(10)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}
