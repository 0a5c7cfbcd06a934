#pragma once

#include "platform/result.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace kesmor::platform {
class AudioCapture;
}

namespace kesmor::stt {

class CaptureSession;
class SampleQueue;

// Sends one event with a payload of ready JSON text; a failed send is dropped.
using EmitJson = std::function<void(std::string_view event, std::string payload_json)>;

// Starts a thread running body; an error text when the system refuses one.
using SpawnThread = std::function<Result<std::thread>(char const* name, std::function<void()> body)>;
Result<std::thread> spawn_named_thread(char const* name, std::function<void()> body);

inline constexpr char const* LEVEL_EVENT = "stt-level";
inline constexpr char const* AUDIO_CHUNK_EVENT = "stt-audio-chunk";

// How often the speech worker sends what was captured, and how long it sleeps
// between two looks at the clock.
struct WorkerPace {
    std::chrono::milliseconds drain_every { 200 };
    std::chrono::milliseconds sleep { 50 };
};

// The body of the thread "stt-worker": while running, about every 200 ms it
// takes every queued sample and sends "stt-level" (their root mean square)
// and then "stt-audio-chunk" (the samples); an empty queue sends nothing.
void stt_worker(EmitJson const& emit, std::atomic<bool> const& running, SampleQueue& queue, WorkerPace pace = {});

// The one speech capture of the process: the recording devices, the queue
// they fill and the worker that sends it to the pages. Any thread; start and
// stop may block while devices open and close.
class SttEngine {
public:
    explicit SttEngine(platform::AudioCapture& capture, SpawnThread spawn = spawn_named_thread, WorkerPace pace = {});
    ~SttEngine();
    SttEngine(SttEngine const&) = delete;
    SttEngine& operator=(SttEngine const&) = delete;

    // Errors: "STT is already running" (also while a stop is under way), the
    // capture's own text, "Failed to spawn worker thread: {}". A failed start
    // leaves nothing running.
    Result<void> start(bool system_audio, EmitJson emit);
    // Error: "STT is not running". Returns once the worker and the devices
    // have stopped; the queue is then empty.
    Result<void> stop();

private:
    platform::AudioCapture& m_audio;
    SpawnThread const m_spawn;
    WorkerPace const m_pace;

    std::mutex m_mutex;  // the engine lock, always taken before the queue's
    std::shared_ptr<SampleQueue> const m_queue;
    std::shared_ptr<std::atomic<bool>> const m_running;
    // From the moment a stop takes the worker until the devices are closed: a
    // start then would find the old capture still up.
    bool m_stopping = false;
    std::optional<std::thread> m_worker;
    std::unique_ptr<CaptureSession> m_capture;
    EmitJson m_emit;
};

}
