#pragma once

#include "platform/audio_capture.h"

#include <optional>
#include <string>

namespace kesmor::platform {

// Where the recordings come from. The defaults: the sound server of the
// session, its default source for the microphone and the monitor of its
// default sink for the system audio.
struct PulseAudioDevices {
    std::optional<std::string> server;
    std::optional<std::string> microphone;
    std::string system_audio = "@DEFAULT_MONITOR@";
};

// Records through PulseAudio: each open stream has a threaded main loop of its
// own ("pulse-mic", "pulse-loopback") on a context of its own, and the server
// converts to 16 kHz mono float. Any thread.
class PulseAudioCapture final : public AudioCapture {
public:
    explicit PulseAudioCapture(PulseAudioDevices devices = {});

    Result<std::unique_ptr<AudioStream>> open(AudioSource source, AudioSink sink) override;

private:
    PulseAudioDevices m_devices;
};

}
