/*
 * Opens a recording stream on a PulseAudio server and passes its samples to a sink as blocks of
 * floats. The caller's thread connects the context and then the stream, sleeping on the main loop
 * until a state callback wakes it; from then on the loop's own thread reads the fragments and
 * calls the sink. The loop's lock guards whatever both threads touch. Destroying the stream object
 * ends the recording, and also clears up after a start that got only part of the way.
 */
#include "pulse_audio_capture.h"

#include "platform/console.h"

#include <fmt/format.h>
#include <pulse/pulseaudio.h>

#include <cstring>
#include <vector>

namespace kesmor::platform {
namespace {

// 20 ms a fragment: the server hands over small blocks, so the speech worker
// always finds what was said up to a moment ago.
constexpr std::uint32_t FRAGMENT_BYTES = CAPTURE_SAMPLE_RATE / 50 * sizeof(float);

// Wakes the thread that sleeps in pa_threaded_mainloop_wait; the 0 means that the loop does not
// wait for that thread to confirm.
void signal_loop(pa_threaded_mainloop* loop) noexcept { pa_threaded_mainloop_signal(loop, 0); }

class PulseStream final : public AudioStream {
public:
    PulseStream(AudioSink sink, char const* thread_name)
        : m_sink(std::move(sink))
        , m_loop(pa_threaded_mainloop_new())
    {
        if (m_loop)
            pa_threaded_mainloop_set_name(m_loop, thread_name);
    }

    ~PulseStream() override
    {
        // Without a loop, start returned before making a context or stream, so there is nothing to
        // release.
        if (!m_loop)
            return;
        // Once the stream is disconnected under the loop's lock, its read
        // callback cannot run again: the sink is released before we return,
        // and nothing waits for the device to deliver.
        pa_threaded_mainloop_lock(m_loop);
        // The stream goes before the context it was made on, and the callbacks are cleared first,
        // so that the state changes of disconnecting call nothing.
        if (m_stream) {
            pa_stream_set_read_callback(m_stream, nullptr, nullptr);
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        // Stopping joins the loop's thread, which needs the lock to finish its round; holding it
        // here would deadlock. The loop is freed last, once its thread is gone.
        pa_threaded_mainloop_unlock(m_loop);
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
    }

    // The read callback holds the address of this object, so it can be neither copied nor moved.
    PulseStream(PulseStream const&) = delete;
    PulseStream& operator=(PulseStream const&) = delete;

    // The sound server's reason for the last failure, "{failure}: {reason}".
    Result<void> start(char const* server, char const* device, char const* failure, bool loopback)
    {
        if (!m_loop)
            return Error { "Connect to sound server failed: cannot create a main loop" };
        // Held through the whole of connect, whose waits give it up while they sleep; the sample
        // spec is read before it is released, as the loop's thread is running by then.
        pa_threaded_mainloop_lock(m_loop);
        auto result = connect(server, device, failure);
        if (result.ok()) {
            auto const* spec = pa_stream_get_sample_spec(m_stream);
            console::line("STT", fmt::format("PulseAudio format (loopback={}): {} Hz, {} ch", loopback, spec->rate,
                                     static_cast<int>(spec->channels)));
        }
        pa_threaded_mainloop_unlock(m_loop);
        return result;
    }

private:
    // Loop lock held.
    Result<void> connect(char const* server, char const* device, char const* failure)
    {
        auto* api = pa_threaded_mainloop_get_api(m_loop);
        m_context = pa_context_new(api, "Kesmor");
        if (!m_context)
            return Error { "Connect to sound server failed: cannot create a context" };
        pa_context_set_state_callback(m_context, [](pa_context*, void* loop) { signal_loop(static_cast<pa_threaded_mainloop*>(loop)); }, m_loop);
        // PA_CONTEXT_NOAUTOSPAWN makes this fail when no server is running, instead of starting
        // one.
        if (pa_context_connect(m_context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return context_error("Connect to sound server failed");
        // The new thread cannot dispatch anything until the first wait below lets go of the lock,
        // so no state change slips by between here and the loop.
        if (pa_threaded_mainloop_start(m_loop) < 0)
            return Error { "Connect to sound server failed: cannot start the main loop" };
        // The state is looked at before each sleep and again after it, because a wakeup says only
        // that something changed. A failed or terminated context is no longer "good" and ends the
        // wait.
        for (;;) {
            auto state = pa_context_get_state(m_context);
            if (state == PA_CONTEXT_READY)
                break;
            if (!PA_CONTEXT_IS_GOOD(state))
                return context_error("Connect to sound server failed");
            pa_threaded_mainloop_wait(m_loop);
        }

        pa_sample_spec const spec { PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(CAPTURE_SAMPLE_RATE), 1 };
        m_stream = pa_stream_new(m_context, "Kesmor speech", &spec, nullptr);
        if (!m_stream)
            return context_error(failure);
        pa_stream_set_state_callback(m_stream, [](pa_stream*, void* loop) { signal_loop(static_cast<pa_threaded_mainloop*>(loop)); }, m_loop);
        pa_stream_set_read_callback(m_stream, &PulseStream::on_readable, this);
        pa_buffer_attr attr {};
        // The value -1 leaves a field to the server; tlength, prebuf and minreq matter to playback
        // only.
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        // At 16 kHz this is 16000 / 50 * 4 = 1280 bytes, or 320 samples. PA_STREAM_ADJUST_LATENCY
        // asks the server to fit the device's latency to it.
        attr.fragsize = FRAGMENT_BYTES;
        if (pa_stream_connect_record(m_stream, device, &attr, PA_STREAM_ADJUST_LATENCY) < 0)
            return context_error(failure);
        for (;;) {
            auto state = pa_stream_get_state(m_stream);
            if (state == PA_STREAM_READY)
                return {};
            if (!PA_STREAM_IS_GOOD(state))
                return context_error(failure);
            pa_threaded_mainloop_wait(m_loop);
        }
    }

    // Stream failures are recorded on the context too, so this serves both stages. Call it before
    // another PulseAudio call can replace the error number.
    Error context_error(char const* failure) const
    {
        return Error { fmt::format("{}: {}", failure, pa_strerror(pa_context_errno(m_context))) };
    }

    // The loop's thread, its lock held.
    static void on_readable(pa_stream* stream, std::size_t, void* self) noexcept
    {
        auto& me = *static_cast<PulseStream*>(self);
        try {
            while (pa_stream_readable_size(stream) > 0) {
                void const* data = nullptr;
                std::size_t bytes = 0;
                // Zero bytes mean an empty buffer, which must not be dropped; a hole has a size
                // but no data, and does have to be dropped to move on.
                if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                    return;
                // A hole (data null) is a gap the server could not fill; it is dropped.
                if (data) {
                    // The vector keeps its memory from block to block, so the loop's thread seldom
                    // allocates.
                    me.m_block.resize(bytes / sizeof(float));
                    std::memcpy(me.m_block.data(), data, me.m_block.size() * sizeof(float));
                    me.m_sink(me.m_block);
                }
                pa_stream_drop(stream);
            }
        } catch (...) {
            // A sink that throws loses its block; the recording goes on.
        }
    }

    AudioSink m_sink;
    // These three are owned here and stay null until made, which is how the destructor knows how
    // far connect came.
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    std::vector<float> m_block;  // the loop's thread only
};

}

PulseAudioCapture::PulseAudioCapture(PulseAudioDevices devices)
    : m_devices(std::move(devices))
{
}

Result<std::unique_ptr<AudioStream>> PulseAudioCapture::open(AudioSource source, AudioSink sink)
{
    bool const loopback = source == AudioSource::SystemAudio;
    auto stream = std::make_unique<PulseStream>(std::move(sink), loopback ? "pulse-loopback" : "pulse-mic");
    // A null server or device lets PulseAudio pick its default.
    char const* server = m_devices.server ? m_devices.server->c_str() : nullptr;
    char const* device = loopback ? m_devices.system_audio.c_str()
                                  : (m_devices.microphone ? m_devices.microphone->c_str() : nullptr);
    // The stream is still owned by this function, so a failed start destroys it along with its
    // half-made connection.
    KESMOR_TRY(stream->start(server, device, loopback ? "Open system audio failed" : "Open default microphone failed", loopback));
    return std::unique_ptr<AudioStream>(std::move(stream));
}

}
