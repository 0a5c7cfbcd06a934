#pragma once

#include "platform/result.h"

#include <functional>
#include <memory>
#include <span>

namespace kesmor::platform {

// Every capture delivers one mono stream of 32-bit floats (nominally -1 to 1)
// at this rate, whatever the device records: the sound system converts.
inline constexpr int CAPTURE_SAMPLE_RATE = 16000;

enum class AudioSource {
    Microphone,   // the default input device
    SystemAudio,  // what the default output device plays
};

// Receives each block of samples, oldest first, on the device's own thread.
using AudioSink = std::function<void(std::span<float const> samples)>;

// One device being recorded. Destroying it stops the device and returns once
// its sink is called no more, also when the device delivers nothing.
class AudioStream {
public:
    virtual ~AudioStream() = default;
};

// The sound system's recording side. Any thread.
class AudioCapture {
public:
    virtual ~AudioCapture() = default;

    // Starts recording source into sink. Errors: "Connect to sound server
    // failed: {}", "Open default microphone failed: {}", "Open system audio
    // failed: {}", each with the sound system's reason.
    virtual Result<std::unique_ptr<AudioStream>> open(AudioSource source, AudioSink sink) = 0;
};

}
