#pragma once

// A figure and its baseline timed turn about in the same iterations, each
// going first in every other one, so that a change of the machine's speed
// that lasts a second or two reaches both alike. The figure's time is the
// iteration's (the benchmark uses manual time); the counter named counter
// gives the baseline's mean time in milliseconds, which
// scripts/bench-table.py pairs with the figure.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace kesmor::bench {

// How long step() took, in milliseconds, or -1 when it gave false.
template<typename Step> double milliseconds_of(Step&& step)
{
    auto start = std::chrono::steady_clock::now();
    if (!step())
        return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// figure() and baseline() each give the milliseconds they took, or a
// negative number when they failed; the run is then skipped with failure,
// read at that moment.
template<typename Figure, typename Baseline>
void measure_turn_about(benchmark::State& state, Figure figure, Baseline baseline, char const* counter,
    std::string const& failure)
{
    double baseline_total = 0;
    bool baseline_first = false;
    for (auto _ : state) {
        double baseline_ms = baseline_first ? baseline() : 0;
        double figure_ms = figure();
        if (!baseline_first)
            baseline_ms = baseline();
        baseline_first = !baseline_first;
        if (figure_ms < 0 || baseline_ms < 0) {
            state.SkipWithError(failure.c_str());
            return;
        }
        state.SetIterationTime(figure_ms / 1000);
        baseline_total += baseline_ms;
    }
    state.counters[counter] = baseline_total / static_cast<double>(state.iterations());
}

}
