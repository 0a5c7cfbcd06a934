#pragma once

#include "platform/audio_capture.h"

#include <map>
#include <mutex>
#include <vector>

namespace kesmor::platform {

// Devices that deliver what a test feeds them. open fails with the failure
// set for its source; feed calls the sink of an open stream on the calling
// thread, as a device thread would.
class FakeAudioCapture final : public AudioCapture {
public:
    std::map<AudioSource, Error> failures;
    std::vector<AudioSource> opened;

    Result<std::unique_ptr<AudioStream>> open(AudioSource source, AudioSink sink) override
    {
        std::lock_guard lock(m_mutex);
        if (auto failure = failures.find(source); failure != failures.end())
            return failure->second;
        opened.push_back(source);
        m_sinks[source] = std::move(sink);
        return std::unique_ptr<AudioStream>(std::make_unique<Stream>(*this, source));
    }

    // False when the source is not being recorded.
    bool feed(AudioSource source, std::span<float const> samples)
    {
        std::lock_guard lock(m_mutex);
        auto sink = m_sinks.find(source);
        if (sink == m_sinks.end())
            return false;
        sink->second(samples);
        return true;
    }

    bool recording(AudioSource source) const
    {
        std::lock_guard lock(m_mutex);
        return m_sinks.contains(source);
    }

private:
    struct Stream final : AudioStream {
        Stream(FakeAudioCapture& owner, AudioSource source) : owner(owner), source(source) {}
        ~Stream() override
        {
            std::lock_guard lock(owner.m_mutex);
            owner.m_sinks.erase(source);
        }
        FakeAudioCapture& owner;
        AudioSource source;
    };

    mutable std::mutex m_mutex;
    std::map<AudioSource, AudioSink> m_sinks;
};

}
