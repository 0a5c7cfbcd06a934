// Cost of the command dispatcher itself, beside the same work done by hand:
// reading a command's arguments, one inline request answered through the
// command worker, and a burst of inline requests. The whole path from a page
// is in bridge_round_trip_bench.
#include "app/app_state.h"
#include "bridge/app_handle.h"
#include "bridge/argument_reader.h"
#include "bridge/command_dispatcher.h"
#include "commands/system/system_commands.h"
#include "turn_about.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pthread.h>
#include <sched.h>

namespace {

using namespace kesmor;
using namespace kesmor::bridge;
using json = nlohmann::json;

json const LOG_EVENT_PAYLOAD = json::parse(R"({"sessionId": "5f0c6c1e-9a51-4c53-9a3e-0c3f5d1b2a77", "eventType": "message",
    "role": "user", "content": "Resuma o documento anexado em três frases.", "metadata": null, "parentEventId": null})");

// get_os_info reads nothing of the context: the tickets and memories go unused.
struct Context {
    struct App final : AppHandle {
        app::AppState app_state;
        app::AppState& state() override { return app_state; }
        Result<void> with_windows(std::function<void(spotlight::Spotlight&)>) override
        {
            return Error { "the window system has stopped" };
        }
    };
    TicketState tickets;
    MemoryState memory;
    App app;
    CommandContext context() { return { .tickets = tickets, .memory = memory, .app = app }; }
};

// The bare form of the dispatcher: the same request (a command name, its
// argument object, the calling window and an answer function) looked up by
// name in a table, queued to one thread and answered from there.
struct BareRequest {
    std::string name;
    json args;
    std::string window;
    std::function<void(Result<json>)> answer;
};

class BareWorker {
public:
    BareWorker()
        : m_thread([this] { work(); })
    {
        m_commands.emplace("get_os_info", [](json const&) { return commands::system::get_os_info(); });
    }
    ~BareWorker()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    void push(BareRequest request)
    {
        auto found = m_commands.find(request.name);
        if (found == m_commands.end())
            return request.answer(Error { "not found" });
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back({ found->second, std::move(request) });
        }
        m_wake.notify_one();
    }

private:
    using Body = Result<json> (*)(json const& args);

    void work()
    {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            auto [body, request] = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            request.answer(body(request.args));
            {
                auto finished = std::move(request);
            }
            lock.lock();
        }
    }

    std::unordered_map<std::string_view, Body> m_commands;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::pair<Body, BareRequest>> m_queue;
    bool m_stopping = false;
    std::thread m_thread;
};

bool read_with_reader()
{
    ArgumentReader in("log_event", LOG_EVENT_PAYLOAD);
    std::string session_id, event_type, content;
    std::optional<std::string> role, metadata, parent;
    bool read = in.read("sessionId", session_id).ok() && in.read("eventType", event_type).ok()
        && in.read("role", role).ok() && in.read("content", content).ok() && in.read("metadata", metadata).ok()
        && in.read("parentEventId", parent).ok();
    benchmark::DoNotOptimize(read);
    return read;
}

std::optional<std::string> optional_text(json const& value, char const* key)
{
    auto found = value.find(key);
    return found == value.end() || found->is_null() ? std::nullopt : std::optional(found->get<std::string>());
}

void read_by_hand()
{
    auto session_id = LOG_EVENT_PAYLOAD.at("sessionId").get<std::string>();
    auto event_type = LOG_EVENT_PAYLOAD.at("eventType").get<std::string>();
    auto content = LOG_EVENT_PAYLOAD.at("content").get<std::string>();
    auto role = optional_text(LOG_EVENT_PAYLOAD, "role");
    auto metadata = optional_text(LOG_EVENT_PAYLOAD, "metadata");
    auto parent = optional_text(LOG_EVENT_PAYLOAD, "parentEventId");
    benchmark::DoNotOptimize(session_id.size() + event_type.size() + content.size() + role.has_value()
        + metadata.has_value() + parent.has_value());
}

// The arguments read range(0) times in a row by each side, the two sides turn
// about in the same iterations (turn_about.h): a read takes a third of a
// microsecond, and two benchmarks of their own, one after the other, met
// the machine at speeds further apart than that.
void BM_ReadArguments(benchmark::State& state)
{
    auto const reads = state.range(0);
    bench::measure_turn_about(
        state,
        [&] {
            return bench::milliseconds_of([&] {
                bool read = true;
                for (std::int64_t i = 0; i < reads; ++i)
                    read = read_with_reader() && read;
                return read;
            });
        },
        [&] {
            return bench::milliseconds_of([&] {
                for (std::int64_t i = 0; i < reads; ++i)
                    read_by_hand();
                return true;
            });
        },
        "baseline_ms", "the reader refused the arguments");
    state.SetItemsProcessed(state.iterations() * reads);
}
BENCHMARK(BM_ReadArguments)->Arg(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_InlineRoundTrip(benchmark::State& state)
{
    Context context;
    CommandDispatcher dispatcher(context.context());
    for (auto _ : state) {
        std::promise<void> done;
        auto answered = done.get_future();
        dispatcher.dispatch_command({ "get_os_info", json::object(), "search",
            Reply([&](Result<json>) { done.set_value(); }) });
        answered.wait();
    }
}
BENCHMARK(BM_InlineRoundTrip)->UseRealTime();

void BM_InlineRoundTrip_Baseline(benchmark::State& state)
{
    BareWorker worker;
    for (auto _ : state) {
        std::promise<void> done;
        auto answered = done.get_future();
        worker.push({ "get_os_info", json::object(), "search", [&](Result<json>) { done.set_value(); } });
        answered.wait();
    }
}
BENCHMARK(BM_InlineRoundTrip_Baseline)->UseRealTime();

// Queues count requests through send(answered) at once and waits until each
// has called answered; gives the milliseconds that took.
template<typename Send> double burst_milliseconds(std::int64_t count, Send send)
{
    return bench::milliseconds_of([&] {
        std::atomic<std::int64_t> left = count;
        std::promise<void> done;
        auto all_answered = done.get_future();
        auto answered = [&] {
            if (--left == 0)
                done.set_value();
        };
        for (std::int64_t i = 0; i < count; ++i)
            send(answered);
        all_answered.wait();
        return true;
    });
}

// Keeps the calling thread on the processors of set; false when the
// machine does not let it.
bool run_on(cpu_set_t const& set)
{
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

cpu_set_t only(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return set;
}

// Where the two sides of a burst run: the thread that queues on one
// processor, the dispatcher's worker and the bare worker together on another,
// for the whole run; each run draws its two processors anew. A burst drains
// at the speed at which the queueing thread and the worker hand the queue's
// cache lines to each other, which on a machine of several core complexes
// differs between two processors of one complex and two of different ones by
// more than the dispatcher's own cost. Left to the scheduler, the two workers
// each landed somewhere of their own, and a run's ratio was that of two
// places (0.4 to 1.8 from one run to the next). A thread inherits the
// processors of the thread that starts it, so the workers are started while
// the queueing thread stands on theirs.
class Placement {
public:
    Placement()
    {
        if (pthread_getaffinity_np(pthread_self(), sizeof m_allowed, &m_allowed) != 0)
            return;
        std::vector<int> allowed;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &m_allowed))
                allowed.push_back(cpu);
        if (allowed.size() < 2)
            return;
        static std::mt19937 draw { std::random_device {}() };
        std::shuffle(allowed.begin(), allowed.end(), draw);
        m_queueing = allowed[0];
        m_workers = allowed[1];
    }
    ~Placement() { run_on(m_allowed); }
    Placement(Placement const&) = delete;
    Placement& operator=(Placement const&) = delete;

    // The calling thread stands on the workers' processor while start() runs,
    // and on the queueing one after; with one processor, nothing moves.
    template<typename Start> void start_workers(Start start)
    {
        bool const placed = m_workers >= 0 && run_on(only(m_workers));
        start();
        if (placed)
            run_on(only(m_queueing));
    }

private:
    cpu_set_t m_allowed {};
    int m_queueing = -1;
    int m_workers = -1;
};

// A burst through the dispatcher and the same burst through the bare worker,
// turn about in the same iterations, so that a change of the machine's speed
// reaches both alike, each side's worker on the same processor (Placement);
// the table gives the median of the runs' ratios, each run on two processors
// of its own drawing.
void BM_InlineBurst(benchmark::State& state)
{
    auto const count = state.range(0);
    Context context;
    Placement placement;
    std::optional<CommandDispatcher> dispatcher;
    std::optional<BareWorker> worker;
    placement.start_workers([&] {
        dispatcher.emplace(context.context());
        // The dispatcher's worker thread starts with its first request.
        burst_milliseconds(1, [&](auto const& answered) {
            dispatcher->dispatch_command(
                { "get_os_info", json::object(), "search", Reply([&](Result<json>) { answered(); }) });
        });
        worker.emplace();
    });
    bench::measure_turn_about(
        state,
        [&] {
            return burst_milliseconds(count, [&](auto const& answered) {
                dispatcher->dispatch_command(
                    { "get_os_info", json::object(), "search", Reply([&](Result<json>) { answered(); }) });
            });
        },
        [&] {
            return burst_milliseconds(count, [&](auto const& answered) {
                worker->push({ "get_os_info", json::object(), "search", [&](Result<json>) { answered(); } });
            });
        },
        "baseline_ms", "");
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_InlineBurst)->Arg(1000)->UseManualTime()->Repetitions(7)->Unit(benchmark::kMicrosecond);

}
