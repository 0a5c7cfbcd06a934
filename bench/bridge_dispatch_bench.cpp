// Cost of the command bridge itself: reading a command's arguments, one inline
// request answered through the command worker, and a burst of inline requests.
#include "bridge/app_handle.h"
#include "bridge/argument_reader.h"
#include "bridge/command_dispatcher.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <future>

namespace {

using namespace kesmor;
using namespace kesmor::bridge;
using json = nlohmann::json;

json const LOG_EVENT_PAYLOAD = json::parse(R"({"sessionId": "5f0c6c1e-9a51-4c53-9a3e-0c3f5d1b2a77", "eventType": "message",
    "role": "user", "content": "Resuma o documento anexado em três frases.", "metadata": null, "parentEventId": null})");

struct Context {
    struct App : AppHandle { };
    TicketState tickets;
    MemoryState memory;
    App app;
    CommandContext context() { return { tickets, memory, app }; }
};

void BM_ReadArguments(benchmark::State& state)
{
    for (auto _ : state) {
        ArgumentReader in("log_event", LOG_EVENT_PAYLOAD);
        std::string session_id, event_type, content;
        std::optional<std::string> role, metadata, parent;
        benchmark::DoNotOptimize(in.read("sessionId", session_id).ok() && in.read("eventType", event_type).ok()
            && in.read("role", role).ok() && in.read("content", content).ok() && in.read("metadata", metadata).ok()
            && in.read("parentEventId", parent).ok());
    }
}
BENCHMARK(BM_ReadArguments);

void BM_InlineRoundTrip(benchmark::State& state)
{
    Context context;
    CommandDispatcher dispatcher(context.context());
    for (auto _ : state) {
        std::promise<void> done;
        auto answered = done.get_future();
        dispatcher.dispatch_command({ "log_event", LOG_EVENT_PAYLOAD, "search",
            Reply([&](Result<json>) { done.set_value(); }) });
        answered.wait();
    }
}
BENCHMARK(BM_InlineRoundTrip)->UseRealTime();

void BM_InlineBurst(benchmark::State& state)
{
    Context context;
    CommandDispatcher dispatcher(context.context());
    auto const count = state.range(0);
    for (auto _ : state) {
        std::atomic<std::int64_t> left = count;
        std::promise<void> done;
        auto answered = done.get_future();
        for (std::int64_t i = 0; i < count; ++i)
            dispatcher.dispatch_command({ "log_event", LOG_EVENT_PAYLOAD, "search", Reply([&](Result<json>) {
                if (--left == 0)
                    done.set_value();
            }) });
        answered.wait();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_InlineBurst)->Arg(1000)->UseRealTime();

}
