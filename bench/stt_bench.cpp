// Speech capture. BM_ChunkJson writes one drain's samples (3,200, 200 ms) as
// the event's JSON text; its baseline is nlohmann's dump of the same array.
// Target: at most 1x the baseline.
//
// BM_PulseCapture records the default source for one second through the
// program's capture (PulseAudio stream, session, queue); its baseline reads
// the same stream with a bare blocking loop of libpulse-simple. The counter
// cpu_share is the process's CPU time per second of audio. Target: at most
// 0.01 (1 % of a core). Needs the private desktop's sound server.
#include "platform/audio_capture.h"
#include "pulse_audio_capture.h"
#include "stt/capture_session.h"
#include "stt/chunk_text.h"
#include "stt/sample_queue.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <ctime>
#include <random>
#include <thread>

namespace {

using namespace kesmor;
using namespace std::chrono_literals;

std::vector<float> drain_of_speech()
{
    std::mt19937 random(11);
    std::normal_distribution<float> sample(0.0f, 0.2f);
    std::vector<float> samples(3200);
    for (auto& s : samples)
        s = sample(random);
    return samples;
}

void BM_ChunkJson(benchmark::State& state)
{
    auto samples = drain_of_speech();
    for (auto _ : state)
        benchmark::DoNotOptimize(stt::chunk_json(samples));
}
BENCHMARK(BM_ChunkJson);

void BM_ChunkJson_Baseline(benchmark::State& state)
{
    auto samples = drain_of_speech();
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json(samples).dump());
}
BENCHMARK(BM_ChunkJson_Baseline);

double process_cpu_seconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_PulseCapture(benchmark::State& state)
{
    platform::PulseAudioCapture capture;
    double cpu = 0;
    for (auto _ : state) {
        auto queue = std::make_shared<stt::SampleQueue>();
        std::vector<float> drained;
        double before = process_cpu_seconds();
        auto session = stt::CaptureSession::start(capture, queue, false);
        if (!session.ok()) {
            state.SkipWithError(session.error().message.c_str());
            return;
        }
        // As the speech worker does: a drain every 200 ms.
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(200ms);
            drained.clear();
            queue->drain_into(drained);
            benchmark::DoNotOptimize(stt::chunk_json(drained));
        }
        session.value().reset();
        cpu += process_cpu_seconds() - before;
    }
    state.counters["cpu_share"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PulseCapture)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_PulseCapture_Baseline(benchmark::State& state)
{
    pa_sample_spec const spec { PA_SAMPLE_FLOAT32LE, platform::CAPTURE_SAMPLE_RATE, 1 };
    double cpu = 0;
    std::vector<float> block(platform::CAPTURE_SAMPLE_RATE / 50);
    for (auto _ : state) {
        double before = process_cpu_seconds();
        int error = 0;
        pa_simple* stream = pa_simple_new(nullptr, "Kesmor bench", PA_STREAM_RECORD, nullptr, "baseline", &spec, nullptr, nullptr, &error);
        if (!stream) {
            state.SkipWithError(pa_strerror(error));
            return;
        }
        for (int i = 0; i < 50; ++i)
            pa_simple_read(stream, block.data(), block.size() * sizeof(float), &error);
        pa_simple_free(stream);
        cpu += process_cpu_seconds() - before;
    }
    state.counters["cpu_share"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PulseCapture_Baseline)->Iterations(3)->Unit(benchmark::kMillisecond);

}
