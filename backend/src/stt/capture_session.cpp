/*
 * Opens the recording devices and leads their blocks into one sample queue. Each device's sink
 * carries a lane number and shares the lanes object, whose deliver either appends a block directly
 * or passes it through the mixer. The mixer comes into being only when system audio and microphone
 * have both opened.
 */
#include "stt/capture_session.h"

#include "platform/console.h"
#include "stt/mixer.h"
#include "stt/sample_queue.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <vector>

namespace kesmor::stt {

// What the device threads share: with one device its blocks go straight to
// the queue, with two they meet in the mixer first.
struct CaptureSession::Lanes {
    std::shared_ptr<SampleQueue> queue;
    std::mutex mutex;  // taken before the queue's lock
    std::optional<Mixer> mixer;
    std::vector<float> mixed;

    void deliver(std::size_t lane, std::span<float const> samples)
    {
        // Two device threads may arrive at once; the lock guards the mixer and the scratch buffer,
        // and keeps their output in order.
        std::lock_guard lock(mutex);
        if (!mixer) {
            queue->append(samples);
            return;
        }
        mixed.clear();
        mixer->push(lane, samples, mixed);
        // The mixer may hand out nothing while it waits for the other lane.
        if (!mixed.empty())
            queue->append(mixed);
    }
};

namespace {

platform::AudioSink lane_sink(std::shared_ptr<CaptureSession::Lanes> const& lanes, std::size_t lane)
{
    // The sink owns a share of the lanes, so they stay valid for as long as a stream keeps its
    // sink.
    return [lanes, lane](std::span<float const> samples) { lanes->deliver(lane, samples); };
}

}

Result<std::unique_ptr<CaptureSession>> CaptureSession::start(
    platform::AudioCapture& capture, std::shared_ptr<SampleQueue> queue, bool system_audio)
{
    std::unique_ptr<CaptureSession> session(new CaptureSession());
    session->m_lanes = std::make_shared<Lanes>();
    session->m_lanes->queue = std::move(queue);

    auto main_source = system_audio ? platform::AudioSource::SystemAudio : platform::AudioSource::Microphone;
    // Lane 0 is the main device, whose failure ends the start.
    session->m_main = KESMOR_TRY(capture.open(main_source, lane_sink(session->m_lanes, 0)));
    if (!system_audio)
        return session;

    auto microphone = capture.open(platform::AudioSource::Microphone, lane_sink(session->m_lanes, 1));
    if (!microphone.ok()) {
        console::line("STT", fmt::format("Mic unavailable ({}), using system audio only", microphone.error().message));
        return session;
    }
    session->m_microphone = std::move(microphone).value();
    {
        // System audio may already be delivering, so the mixer is set under deliver's lock.
        // Setting it before the microphone opened would leave lane 1 empty on failure and hold
        // system audio back in bursts.
        std::lock_guard lock(session->m_lanes->mutex);
        session->m_lanes->mixer.emplace(2);
    }
    console::line("STT", "Both system audio + microphone capture started");
    return session;
}

CaptureSession::~CaptureSession()
{
    // Reset by hand so that both streams are gone before the line is printed.
    m_main.reset();
    m_microphone.reset();
    console::line("STT", "Audio capture stopped");
}

}
