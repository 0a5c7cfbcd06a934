// An inline command answered while a native tool runs for ten seconds (a
// shell `sleep 10` through the program's own process runner), beside the same
// command with nothing else running. Target: at most 1.5 times as long.
#include "app/app_state.h"
#include "bridge/app_handle.h"
#include "bridge/command_dispatcher.h"
#include "commands/tools/native_tool_context.h"
#include "commands/tools/tool_result_cache.h"
#include "platform/process_runner.h"
#include "platform/system_platform.h"

#include "bench_folder.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

namespace {

using namespace kesmor;
using namespace kesmor::bridge;
using json = nlohmann::json;

// The program's runner, counting the runs under way.
class CountingRunner final : public platform::ProcessRunner {
public:
    Result<platform::ProcessOutcome> run(platform::ProcessSpec const& spec) override
    {
        {
            std::lock_guard guard(m_mutex);
            ++m_running;
            m_changed.notify_all();
        }
        auto outcome = m_runner->run(spec);
        std::lock_guard guard(m_mutex);
        --m_running;
        return outcome;
    }
    bool wait_until_running()
    {
        std::unique_lock guard(m_mutex);
        return m_changed.wait_for(guard, std::chrono::seconds(10), [this] { return m_running > 0; });
    }
    bool running()
    {
        std::lock_guard guard(m_mutex);
        return m_running > 0;
    }

private:
    std::unique_ptr<platform::ProcessRunner> m_runner = platform::make_process_runner();
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_running = 0;
};

// get_os_info reads nothing of the context: the tickets and memories go unused.
struct Program {
    struct App final : AppHandle {
        app::AppState app_state;
        app::AppState& state() override { return app_state; }
        Result<void> with_windows(std::function<void(spotlight::Spotlight&)>) override
        {
            return Error { "the window system has stopped" };
        }
    };

    Program()
        : dispatcher(CommandContext { .tickets = tickets, .memory = memory, .app = app, .tools = &tools })
    {
    }

    // Answers one request and waits for its answer.
    bool call(std::string name, json args)
    {
        std::promise<bool> answered;
        auto answer = answered.get_future();
        dispatcher.dispatch_command({ std::move(name), std::move(args), "search",
            Reply([&answered](Result<json> result) { answered.set_value(result.ok()); }) });
        return answer.get();
    }

    // Starts a ten-second tool unless one runs, and waits until it does.
    bool hold_the_tools()
    {
        if (runner.running())
            return true;
        dispatcher.dispatch_command(
            { "execute_native_tool", { { "toolName", "shell_bash" }, { "argsJson", R"({"command": "sleep 10"})" } },
                "search", Reply([](Result<json>) {}) });
        return runner.wait_until_running();
    }

    TicketState tickets;
    MemoryState memory;
    App app;
    bench::NoUserFolders folders;
    tools::ToolResultCache cache;
    CountingRunner runner;
    tools::NativeToolContext tools { .user_folders = folders, .cache = cache, .processes = &runner };
    // Last: ended first, after the tool under way has.
    CommandDispatcher dispatcher;
};

Program& program()
{
    static Program instance;
    return instance;
}

void BM_OsInfoWhileAToolRuns(benchmark::State& state)
{
    auto& running = program();
    if (!running.hold_the_tools()) {
        state.SkipWithError("the tool did not start");
        return;
    }
    for (auto _ : state)
        if (!running.call("get_os_info", json::object())) {
            state.SkipWithError("get_os_info failed");
            return;
        }
    // The figure counts only while the tool held on.
    if (!running.runner.running())
        state.SkipWithError("the tool ended before the figure did");
}
BENCHMARK(BM_OsInfoWhileAToolRuns)->Unit(benchmark::kMicrosecond);

void BM_OsInfoWhileAToolRuns_Baseline(benchmark::State& state)
{
    static Program idle;
    for (auto _ : state)
        if (!idle.call("get_os_info", json::object())) {
            state.SkipWithError("get_os_info failed");
            return;
        }
}
BENCHMARK(BM_OsInfoWhileAToolRuns_Baseline)->Unit(benchmark::kMicrosecond);

}
