// The spotlight summoned by Ctrl+Space: the time from the key event (typed
// through XTest) to the spotlight being mapped and holding the focus, and,
// inside that, to the capture of the previously focused window's title,
// which comes after the toggle's fixed wait. The program's own application,
// built in this process. Needs a display (make bench runs inside the private
// desktop).

#include "host/gtk_thread.h"
#include "host/window.h"
#include "in_process_program.h"
#include "platform/console.h"
#include "x_desktop.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using namespace kesmor;
using Clock = std::chrono::steady_clock;

struct Bench {
    std::filesystem::path root = std::filesystem::temp_directory_path() / ("kesmor-bench-spotlight-" + std::to_string(getpid()));
    testing::XDesktop x;
    std::optional<testing::InProcessProgram> program;
    std::shared_ptr<host::Window> search;
    std::atomic<Clock::rep> captured { 0 };

    Bench()
    {
        // Console lines are timed, not printed.
        console::set_sink([this](console::Stream, std::string_view text) {
            if (text.starts_with("[DEBUG] Capturing active window"))
                captured = Clock::now().time_since_epoch().count();
        });
        program.emplace(root);
        if (!program->started().ok())
            throw std::runtime_error(program->started().error().message);
        search = program->window("search");
        program->ready(*search);
    }

    ~Bench()
    {
        program.reset();
        console::set_sink({});
        std::filesystem::remove_all(root);
    }
};

Bench& bench()
{
    static Bench b;
    return b;
}

void CtrlSpaceToFocusedSpotlight(benchmark::State& state)
{
    auto& b = bench();
    double capture_ms = 0;
    for (auto _ : state) {
        b.captured = 0;
        auto pressed = Clock::now();
        b.x.chord({ testing::KEYSYM_CONTROL_L, testing::KEYSYM_SPACE });
        if (!b.program->until([&] { return b.search->is_focused(); }, 10s)) {
            state.SkipWithError("the spotlight did not take the focus");
            break;
        }
        auto shown = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(shown - pressed).count());
        capture_ms += std::chrono::duration<double, std::milli>(Clock::time_point(Clock::duration(b.captured.load())) - pressed).count();

        // Hidden again by a second press, outside the measurement.
        b.x.chord({ testing::KEYSYM_CONTROL_L, testing::KEYSYM_SPACE });
        b.program->until([&] { return !b.search->is_visible(); }, 10s);
        b.program->pump_for(50ms);
    }
    state.counters["to_capture_ms"] = capture_ms / static_cast<double>(state.iterations());
}
BENCHMARK(CtrlSpaceToFocusedSpotlight)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

}
