/*
 * Runs one capture at a time: devices fill the shared queue, and a worker thread drains it at a
 * set pace and emits a level and the samples as JSON text. The mutex guards starting and stopping,
 * while the worker sees only the atomic running flag and its own shares of queue and callback.
 * Stopping ends the worker first, then the devices, and then empties the queue.
 */
#include "stt/stt_engine.h"

#include "platform/console.h"
#include "stt/capture_session.h"
#include "stt/chunk_text.h"
#include "stt/sample_queue.h"

#include <fmt/format.h>
#include <pthread.h>

#include <system_error>
#include <vector>

namespace kesmor::stt {

Result<std::thread> spawn_named_thread(char const* name, std::function<void()> body)
{
    try {
        // The name is captured as a bare pointer, so it must outlive the thread's start, as a
        // literal does. The std::thread constructor throws when no thread can be made.
        return std::thread([name, body = std::move(body)] {
            pthread_setname_np(pthread_self(), name);
            body();
        });
    } catch (std::system_error const& error) {
        return Error { error.code().message() };
    }
}

void stt_worker(EmitJson const& emit, std::atomic<bool> const& running, SampleQueue& queue, WorkerPace pace)
{
    console::line("STT", "Worker thread started (audio stream only)");
    auto last_drain = std::chrono::steady_clock::now();
    std::vector<float> chunk;
    // Room for a full queue, so draining does not allocate while holding the queue's lock.
    chunk.reserve(SampleQueue::CAPACITY);
    while (running.load()) {
        auto now = std::chrono::steady_clock::now();
        if (now - last_drain < pace.drain_every) {
            // Short sleeps rather than one long wait let the worker notice a stop soon.
            std::this_thread::sleep_for(pace.sleep);
            continue;
        }
        last_drain = now;
        chunk.clear();
        queue.drain_into(chunk);
        if (chunk.empty())
            continue;
        // Written outside the queue's lock: the devices go on appending meanwhile.
        emit(LEVEL_EVENT, level_json(rms_level(chunk)));
        emit(AUDIO_CHUNK_EVENT, chunk_json(chunk));
    }
    console::line("STT", "Worker thread stopped");
}

SttEngine::SttEngine(platform::AudioCapture& capture, SpawnThread spawn, WorkerPace pace)
    : m_audio(capture)
    , m_spawn(std::move(spawn))
    , m_pace(pace)
    , m_queue(std::make_shared<SampleQueue>())
    , m_running(std::make_shared<std::atomic<bool>>(false))
{
}

SttEngine::~SttEngine()
{
    // A std::thread destroyed while joinable would terminate the program; stop joins it.
    if (m_running->load())
        (void)stop();
}

Result<void> SttEngine::start(bool system_audio, EmitJson emit)
{
    std::unique_lock lock(m_mutex);
    // m_stopping covers the time in which stop has cleared the flag and released the lock, but the
    // old capture still exists.
    if (m_running->load() || m_stopping)
        return Error { "STT is already running" };

    // What an earlier capture left behind never reaches this one.
    m_queue->clear();
    auto capture = KESMOR_TRY(CaptureSession::start(m_audio, m_queue, system_audio));
    // Set before the thread exists, or the worker could find it false and leave at once.
    m_running->store(true);
    m_emit = std::move(emit);

    auto worker = m_spawn("stt-worker", [emit = m_emit, running = m_running, queue = m_queue, pace = m_pace] {
        stt_worker(emit, *running, *queue, pace);
    });
    if (!worker.ok()) {
        // Without a worker nobody would hear the capture: it ends here.
        m_running->store(false);
        m_emit = nullptr;
        // The devices go before the queue is cleared, so no late block refills it.
        capture.reset();
        m_queue->clear();
        return Error { fmt::format("Failed to spawn worker thread: {}", worker.error().message) };
    }
    m_capture = std::move(capture);
    m_worker = std::move(worker).value();
    console::line("STT", "Audio capture started successfully");
    return {};
}

Result<void> SttEngine::stop()
{
    console::line("STT", "stop_stt: called");
    std::unique_lock lock(m_mutex);
    if (!m_running->load()) {
        console::line("STT", "stop_stt: not running");
        return Error { "STT is not running" };
    }
    console::line("STT", "stop_stt: setting running=false");
    m_running->store(false);
    m_stopping = true;
    auto worker = std::move(m_worker);
    m_worker.reset();
    // The join can last through a sleep or an emit. With the lock released, other start and stop
    // calls get their error at once instead of waiting.
    lock.unlock();

    if (worker && worker->joinable()) {
        console::line("STT", "stop_stt: joining worker thread");
        worker->join();
        console::line("STT", "stop_stt: worker joined");
    }

    lock.lock();
    if (auto capture = std::move(m_capture)) {
        console::line("STT", "stop_stt: stopping audio capture");
        capture.reset();
    }
    m_emit = nullptr;
    // Samples the worker had not drained yet are dropped, not sent.
    m_queue->clear();
    m_stopping = false;
    console::line("STT", "stop_stt: done");
    return {};
}

}
