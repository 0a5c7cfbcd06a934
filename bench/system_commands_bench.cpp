// Cost of the operating-system commands on the real display (make bench runs
// inside the private desktop): the foreground-title probe, which the spotlight
// toggle waits for before it shows the window and the tracker runs twice a
// second, and a whole screenshot: capture of the first monitor, PNG encoding
// and the data URL.
#include "commands/system/png_encoding.h"
#include "commands/system/system_commands.h"
#include "platform/active_window.h"
#include "platform/screen_capture.h"
#include "platform/system_platform.h"

#include <benchmark/benchmark.h>

namespace {

using namespace kesmor;

void BM_ForegroundTitle(benchmark::State& state)
{
    auto active_window = platform::make_active_window();
    if (!active_window->foreground_title().ok()) {
        state.SkipWithError("no X display");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(active_window->foreground_title());
}
BENCHMARK(BM_ForegroundTitle);

void BM_CaptureFirstMonitor(benchmark::State& state)
{
    auto screen = platform::make_screen_capture();
    auto monitors = screen->monitors();
    if (!monitors.ok() || monitors->empty()) {
        state.SkipWithError("no monitor");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(screen->capture(monitors->front()));
    state.counters["pixels"] = double(monitors->front().width) * monitors->front().height;
}
BENCHMARK(BM_CaptureFirstMonitor)->Unit(benchmark::kMillisecond);

void BM_EncodePng(benchmark::State& state)
{
    auto screen = platform::make_screen_capture();
    auto monitors = screen->monitors();
    if (!monitors.ok() || monitors->empty()) {
        state.SkipWithError("no monitor");
        return;
    }
    auto image = screen->capture(monitors->front());
    if (!image.ok()) {
        state.SkipWithError("capture failed");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto png = commands::system::encode_png(image.value());
        bytes = png.ok() ? png->size() : 0;
        benchmark::DoNotOptimize(png);
    }
    state.counters["png_bytes"] = double(bytes);
}
BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond);

void BM_CaptureScreenshotCommand(benchmark::State& state)
{
    auto active_window = platform::make_active_window();
    auto screen = platform::make_screen_capture();
    commands::system::SystemContext context { *active_window, *screen };
    for (auto _ : state) {
        auto answer = commands::system::capture_screenshot(context);
        if (!answer.ok()) {
            state.SkipWithError(answer.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_CaptureScreenshotCommand)->Unit(benchmark::kMillisecond);

}
