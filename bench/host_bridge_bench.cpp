// The desktop host's bridge, measured from a real page: trivial commands
// awaited one after another and many in flight, and the time from building
// the application to the page's first bridge call. Needs a display (make
// bench runs inside the private desktop).

#include "app_context.h"
#include "host/application.h"
#include "host/gtk_thread.h"
#include "host/window.h"
#include "platform/known_folders.h"
#include "platform/system_platform.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace {

using namespace std::chrono_literals;
using namespace kesmor;
using Clock = std::chrono::steady_clock;

// The application, window and timings that the three benchmarks share. The command handler and the
// page scripts' callbacks capture this object or its locals by reference, so it has to stay at one
// address while the page can still call; bench() sees to that with a static.
struct Bench {
    std::filesystem::path root;
    std::optional<host::App> app;
    std::shared_ptr<host::Window> window;
    std::optional<Clock::time_point> first_call;
    double startup_ms = 0;

    Bench()
    {
        root = std::filesystem::temp_directory_path() / ("kesmor-bench-" + std::to_string(getpid()));
        // Both variables are set before make_known_folders() is called, and before the clock
        // starts, so preparing the private folders isn't counted as startup.
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        auto started = Clock::now();

        host::AppBuilder builder(platform::make_known_folders());
        // Every command is answered with null whatever its name, so the round trips measure the
        // bridge and not a command's work. Only the first call stamps the time.
        builder.router().set_command_handler([this](host::Request, host::Reply reply) {
            if (!first_call)
                first_call = Clock::now();
            reply.resolve(nullptr);
        });
        auto context = config::generate_context(config::packaged_assets());
        host::HostConfig config;
        config.identifier = "com.kesmor.bench";
        config.policy = context->config.policy;
        config.assets = context->assets;
        auto built = builder.build(std::move(config));
        if (!built.ok())
            throw std::runtime_error(built.error().message);
        app.emplace(std::move(built).value());
        (void)app->start();
        host::WindowOptions options;
        options.label = "search";
        window = app->create_window(options).value();

        // The page makes its first call as soon as its bridge module is there.
        Clock::time_point polled = Clock::now();
        // The script is sent again every 2 ms or so because the bridge may not exist yet. It sets
        // __first before it awaits, so overlapping evaluations still make a single call. The
        // polling step also limits how finely startup is measured.
        host::iterate_gtk_until([&] {
            if (Clock::now() - polled > 2ms) {
                polled = Clock::now();
                window->evaluate("if (globalThis.__KESMOR_HOST__ && !globalThis.__first) { globalThis.__first = 1;"
                                 " await __KESMOR_HOST__.invoke('first'); }",
                    [](Result<nlohmann::json>) {});
            }
            return first_call.has_value();
        }, 60s);
        startup_ms = std::chrono::duration<double, std::milli>(*first_call - started).count();
    }

    ~Bench() { std::filesystem::remove_all(root); }

    void run(std::string const& body)
    {
        bool done = false;
        // The result is dropped, since only completion matters; the GTK loop must keep turning
        // here for the callback to arrive.
        window->evaluate(body, [&](Result<nlohmann::json>) { done = true; });
        host::iterate_gtk_until([&] { return done; }, 120s);
    }
};

Bench& bench()
{
    // Built on first use. In a full run that is StartToFirstBridgeCall, registered first, whose
    // manual time keeps construction out of the measured loop.
    static Bench b;
    return b;
}

void StartToFirstBridgeCall(benchmark::State& state)
{
    // SetIterationTime takes seconds, so 250 ms is passed as 0.25. One iteration is enough, as the
    // constructor measured startup only once.
    for (auto _ : state)
        state.SetIterationTime(bench().startup_ms / 1000.0);
    state.counters["ms"] = bench().startup_ms;
}
BENCHMARK(StartToFirstBridgeCall)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BridgeAwaitedRoundTrips(benchmark::State& state)
{
    // Must equal the loop bound written in the script, or the items per second come out wrong.
    constexpr int CALLS = 1000;
    for (auto _ : state)
        bench().run("for (let i = 0; i < 1000; ++i) await __KESMOR_HOST__.invoke('noop');");
    state.SetItemsProcessed(state.iterations() * CALLS);
}
BENCHMARK(BridgeAwaitedRoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime();

void BridgeRoundTripsInFlight(benchmark::State& state)
{
    // Must match the array length in the script, which starts every call before awaiting any.
    constexpr int CALLS = 10000;
    for (auto _ : state)
        bench().run("await Promise.all(Array.from({ length: 10000 }, () => __KESMOR_HOST__.invoke('noop')));");
    state.SetItemsProcessed(state.iterations() * CALLS);
}
BENCHMARK(BridgeRoundTripsInFlight)->Unit(benchmark::kMillisecond)->UseRealTime();


}
