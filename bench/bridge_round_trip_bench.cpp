// The bridge's whole path in the program, measured from its spotlight page:
// the page's invoke, the bridge router, admission, the dispatcher, the
// command worker and the answer back to the page, for get_os_info (an inline
// command that does nothing). Each row is measured beside the same calls to a
// handler of the same page that only hops to a worker thread and back
// (hop_worker.h), turn about in every iteration: the page, its heap and its
// collector are the same for both, and the difference is the bridge's own.
// make bench runs this program turn about with the bare web view
// (bare_webview.cpp), whose hop handler answers a page that holds next to
// nothing. Needs a display (make bench runs inside the private desktop).

#include "bench_program.h"
#include "hop_worker.h"
#include "round_trips.h"
#include "window_impl.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <stdexcept>


namespace {

using namespace kesmor;
using namespace kesmor::bench;

constexpr char const* CALL = "__KESMOR_HOST__.invoke('get_os_info')";

// The same call through a handler of the same page that only hops to a worker
// thread and back (hop_worker.h): the least any command of the program costs
// in this page, whose collector marks the whole application's heap for every
// message and answer it allocates.
constexpr char const* HOP_HANDLER = "kesmorBenchHop";
constexpr char const* HOP_CALL = "window.webkit.messageHandlers.kesmorBenchHop"
                                 ".postMessage(JSON.stringify({ cmd: 'get_os_info', args: {} })).then(JSON.parse)";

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
    HopWorker hop;

    Program()
        : BenchProgram("bridge")
    {
        hop.serve(webkit_web_view_get_user_content_manager(host::web_view_of(*search)), HOP_HANDLER);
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
    measure_round_trips_beside(state, awaited_round_trips(CALL), awaited_round_trips(HOP_CALL), "baseline_ms",
        [](std::string const& script) { return program().evaluate(script); });
}
BENCHMARK(BM_AwaitedRoundTrips)->Iterations(AWAITED_ITERATIONS)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RoundTripsInFlight(benchmark::State& state)
{
    measure_round_trips_beside(state, round_trips_in_flight(CALL), round_trips_in_flight(HOP_CALL), "baseline_ms",
        [](std::string const& script) { return program().evaluate(script); });
}
BENCHMARK(BM_RoundTripsInFlight)->Iterations(IN_FLIGHT_ITERATIONS)->UseManualTime()->Unit(benchmark::kMillisecond);

}
