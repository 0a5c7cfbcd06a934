#pragma once

// The round trips a page makes to its back end, as scripts of the page, for
// the program's bridge (bridge_round_trip_bench) and the bare web view it is
// measured against (bare_webview.cpp).

#include "turn_about.h"

#include <benchmark/benchmark.h>

#include <string>

namespace kesmor::bench {

constexpr int ROUND_TRIPS = 10'000;

// Measured iterations of each row, the same for the bridge and the bare web
// view. A run of calls in flight lasts about a second and an awaited one a
// few: on a loaded machine one descheduled stretch moves the mean of three
// such runs by a fifth or more, even between two sides measured turn about
// in one process, so each row averages over more of them.
constexpr int AWAITED_ITERATIONS = 5;
constexpr int IN_FLIGHT_ITERATIONS = 9;

// The body of an async function that runs calls and gives the time they
// took, in milliseconds, as the page measured it.
inline std::string timed(std::string const& calls)
{
    return "const started = performance.now();" + calls + "return performance.now() - started;";
}

// call: an expression that makes one call and gives its answer's promise.
inline std::string awaited_round_trips(std::string const& call)
{
    return timed("for (let i = 0; i < " + std::to_string(ROUND_TRIPS) + "; ++i) await " + call + ";");
}

inline std::string round_trips_in_flight(std::string const& call)
{
    return timed("await Promise.all(Array.from({ length: " + std::to_string(ROUND_TRIPS) + " }, () => " + call + "));");
}

// Runs script once to warm the page and both ends up, then once an
// iteration, timed by the page. run(script) gives the script's value, or a
// negative number when it failed.
template<typename Run> void measure_round_trips(benchmark::State& state, std::string const& script, Run run)
{
    if (run(script) < 0) {
        state.SkipWithError("the page's calls failed");
        return;
    }
    for (auto _ : state) {
        double milliseconds = run(script);
        if (milliseconds < 0) {
            state.SkipWithError("the page's calls failed");
            return;
        }
        state.SetIterationTime(milliseconds / 1000);
    }
    state.SetItemsProcessed(state.iterations() * ROUND_TRIPS);
}

// The same, and in every iteration the reference script too, turn about with
// script (first in one iteration, second in the next); the counter named
// reference gives the reference's mean time in milliseconds.
template<typename Run>
void measure_round_trips_beside(benchmark::State& state, std::string const& script, std::string const& reference_script,
    char const* reference, Run run)
{
    static std::string const failed = "the page's calls failed";
    if (run(script) < 0 || run(reference_script) < 0) {
        state.SkipWithError(failed.c_str());
        return;
    }
    measure_turn_about(state, [&] { return run(script); }, [&] { return run(reference_script); }, reference, failed);
    state.SetItemsProcessed(state.iterations() * ROUND_TRIPS);
}
}
