// The bridge's whole path in the program, measured from its spotlight page:
// the page's invoke, the bridge router, admission, the dispatcher, the
// command worker and the answer back to the page, for get_os_info (an inline
// command that does nothing). Beside the bare web view's round trips
// (bare_webview.cpp); make bench runs the two one after the other, three
// times. Needs a display (make bench runs inside the private desktop).

#include "bench_program.h"
#include "round_trips.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <stdexcept>


namespace {

using namespace kesmor;
using namespace kesmor::bench;

constexpr char const* CALL = "__KESMOR_HOST__.invoke('get_os_info')";

// Gives 1 once the page is visible and has drawn two frames since, or 0 when
// it is still hidden after ten seconds. A window just shown is mapped a little
// later, and only then does the page draw itself in full: measured before that,
// the round trips would share the benchmark's cores with the page's first paint,
// which the bare web view (shown before its page loads) has long finished.
constexpr char const* SHOWN = "if (document.visibilityState !== 'visible') {"
                              "  const shown = new Promise((resolve) => document.addEventListener('visibilitychange',"
                              "    () => { if (document.visibilityState === 'visible') resolve(); }));"
                              "  await Promise.race([shown, new Promise((resolve) => setTimeout(resolve, 10000))]);"
                              "  if (document.visibilityState !== 'visible') return 0;"
                              "}"
                              "await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));"
                              "return 1;";

struct Program : BenchProgram {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);

    Program()
        : BenchProgram("bridge")
    {
        // Shown, as the bare web view is.
        search->show();
        if (evaluate(SHOWN) != 1)
            throw std::runtime_error("the spotlight page did not become visible");
    }

    ~Program() { g_main_loop_unref(loop); }

    // The loop runs as the program's own does, until the page has answered.
    double evaluate(std::string const& body)
    {
        double value = -1;
        search->evaluate(body, [&](Result<nlohmann::json> result) {
            if (result.ok() && result.value().is_number())
                value = result.value().get<double>();
            g_main_loop_quit(loop);
        });
        g_main_loop_run(loop);
        return value;
    }
};

Program& program()
{
    static Program p;
    return p;
}

void BM_AwaitedRoundTrips(benchmark::State& state)
{
    measure_round_trips(state, awaited_round_trips(CALL), [](std::string const& script) { return program().evaluate(script); });
}
BENCHMARK(BM_AwaitedRoundTrips)->Iterations(AWAITED_ITERATIONS)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RoundTripsInFlight(benchmark::State& state)
{
    measure_round_trips(state, round_trips_in_flight(CALL), [](std::string const& script) { return program().evaluate(script); });
}
BENCHMARK(BM_RoundTripsInFlight)->Iterations(IN_FLIGHT_ITERATIONS)->UseManualTime()->Unit(benchmark::kMillisecond);

}
