#pragma once

#include "platform/audio_capture.h"
#include "platform/result.h"

#include <memory>

namespace kesmor::stt {

class SampleQueue;

// The devices recorded between start_stt and stop_stt, feeding the queue one
// signal: the microphone alone, or the system audio with the microphone mixed
// in as far as it opens. Destroying it stops every device. Any thread.
class CaptureSession {
public:
    // Fails with the main device's error; then nothing records.
    static Result<std::unique_ptr<CaptureSession>> start(
        platform::AudioCapture& capture, std::shared_ptr<SampleQueue> queue, bool system_audio);

    ~CaptureSession();
    CaptureSession(CaptureSession const&) = delete;
    CaptureSession& operator=(CaptureSession const&) = delete;

    struct Lanes;

private:
    CaptureSession() = default;

    std::shared_ptr<Lanes> m_lanes;
    std::unique_ptr<platform::AudioStream> m_main;
    std::unique_ptr<platform::AudioStream> m_microphone;
};

}
