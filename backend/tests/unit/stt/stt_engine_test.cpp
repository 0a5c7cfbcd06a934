/*
 * Runs the speech engine against a fake audio source and checks what it records, logs and emits.
 * Blocks fed to the fake go through the engine's worker thread and come out as level and chunk
 * events, which Events gathers under a mutex so that the test thread can wait for them. Events can
 * also hold the worker inside a send, which makes the overlap of a stop and a start repeatable. A
 * table of start and stop steps covers the lifecycle and its failures, and the sample queue is
 * tested on its own at the end.
 */
#include "stt/stt_engine.h"

#include "fake_audio_capture.h"
#include "platform/console.h"
#include "stt/chunk_text.h"
#include "stt/sample_queue.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <future>
#include <map>
#include <random>

namespace kesmor::stt {
namespace {

using namespace std::chrono_literals;
using platform::AudioSource;

// A fast worker, so that tests wait for events rather than for the clock.
constexpr WorkerPace FAST { 10ms, 2ms };

// The events of one capture, as the pages would receive them.
class Events {
public:
    // The returned function points back at this object, so the capture has to be stopped before
    // the object is destroyed.
    EmitJson emitter()
    {
        return [this](std::string_view event, std::string payload) {
            std::unique_lock lock(m_mutex);
            if (!m_open) {
                // Set and announced before the wait below, so that wait_until_held returns only
                // once a send has reached the closed gate. It is never reset.
                m_held = true;
                m_changed.notify_all();
            }
            // Waiting releases the mutex, so the test can still call set_open or read the events
            // while the worker is held here.
            m_gate.wait(lock, [this] { return m_open; });
            m_events.emplace_back(std::string(event), std::move(payload));
            m_changed.notify_all();
        };
    }

    // While closed, a send blocks the worker in the middle of its drain.
    void set_open(bool open)
    {
        std::lock_guard lock(m_mutex);
        m_open = open;
        m_gate.notify_all();
    }

    // The samples of every chunk, in order, and the levels that came before them.
    std::vector<float> samples(std::vector<float>* levels_matching = nullptr) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<float> all;
        for (std::size_t i = 0; i < m_events.size(); ++i) {
            auto const& [event, payload] = m_events[i];
            if (event != AUDIO_CHUNK_EVENT)
                continue;
            auto chunk = nlohmann::json::parse(payload).get<std::vector<float>>();
            if (levels_matching) {
                // A level has to come directly before its chunk, so a chunk can't be the first
                // event.
                EXPECT_GT(i, 0u);
                EXPECT_EQ(m_events[i - 1].first, LEVEL_EVENT);
                // The level is worked out again from the parsed chunk. The texts can be compared
                // exactly because the chunk's numbers read back to the same floats.
                EXPECT_EQ(m_events[i - 1].second, level_json(rms_level(chunk)));
                levels_matching->push_back(nlohmann::json::parse(m_events[i - 1].second).get<float>());
            }
            all.insert(all.end(), chunk.begin(), chunk.end());
        }
        return all;
    }

    bool wait_for_samples(std::size_t count) const
    {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            // Called before the lock is taken, since samples() locks the same mutex and a
            // std::mutex can't be locked twice by one thread.
            if (samples().size() >= count)
                return true;
            std::unique_lock lock(m_mutex);
            // An event may arrive between the count above and this wait, and its notice is then
            // missed. The 50 ms limit makes the loop count again anyway.
            m_changed.wait_for(lock, 50ms);
        }
        return false;
    }

    // Until a send is held at the closed gate.
    bool wait_until_held() const
    {
        std::unique_lock lock(m_mutex);
        // The flag stays set, so a send that was held before this call is noticed at once.
        return m_changed.wait_for(lock, 20s, [this] { return m_held; });
    }

    std::size_t count() const
    {
        std::lock_guard lock(m_mutex);
        return m_events.size();
    }

private:
    mutable std::mutex m_mutex;
    // Signals a new event or a held send to the waiting test, while m_gate wakes the worker. It is
    // mutable, like the mutex, because the const methods wait on it.
    mutable std::condition_variable m_changed;
    std::condition_variable m_gate;
    bool m_open = true;
    bool m_held = false;
    std::vector<std::pair<std::string, std::string>> m_events;
};

// Collects console lines for as long as it lives. The sink points at this object, so the
// destructor puts an empty one in its place. Declare it before the engine, so that it is destroyed
// after it.
class LineCapture {
public:
    LineCapture()
    {
        console::set_sink([this](console::Stream, std::string_view line) {
            // Both the test thread and the engine's worker write lines.
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(line);
        });
    }
    ~LineCapture() { console::set_sink({}); }

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Start records the microphone alone, StartSystemAudio passes true to start() and asks for the
// system audio as well.
enum class Op { Start, StartSystemAudio, Stop };

struct Step {
    Op op;
    std::string_view error;  // empty: succeeds
};

struct LifecycleCase {
    std::string_view name;
    std::map<AudioSource, Error> failures;
    // Makes the spawn function return an error before any thread exists.
    bool spawn_fails = false;
    std::vector<Step> steps;
    std::vector<AudioSource> recording_after;  // what still records after the steps
};

class SttEngineLifecycle : public ::testing::TestWithParam<LifecycleCase> {};

TEST_P(SttEngineLifecycle, StartsAndStopsAsTheStepsSay)
{
    auto const& c = GetParam();
    LineCapture lines;
    platform::FakeAudioCapture audio;
    audio.failures = c.failures;
    // Stands in for the thread creation only when the case asks for a failure; otherwise a real
    // worker runs.
    SpawnThread spawn = [&c](char const* name, std::function<void()> body) -> Result<std::thread> {
        if (c.spawn_fails)
            return Error { "Resource temporarily unavailable" };
        return spawn_named_thread(name, std::move(body));
    };
    SttEngine engine(audio, spawn, FAST);
    Events events;
    for (auto const& step : c.steps) {
        auto result = step.op == Op::Stop ? engine.stop() : engine.start(step.op == Op::StartSystemAudio, events.emitter());
        // Success is turned into an empty text, so one comparison covers both outcomes and a
        // failure shows the message it got.
        EXPECT_EQ(result.ok() ? std::string() : result.error().message, step.error);
    }
    // Both sources are checked, so a source that records without being listed fails the case too.
    for (auto source : { AudioSource::Microphone, AudioSource::SystemAudio }) {
        bool expected = std::ranges::find(c.recording_after, source) != c.recording_after.end();
        EXPECT_EQ(audio.recording(source), expected) << static_cast<int>(source);
    }
    (void)engine.stop();
}

// The cases expect these same messages from start(), which shows that the device's error reaches
// the caller unchanged.
Error const NO_MICROPHONE { "Open default microphone failed: No such entity" };
Error const NO_MONITOR { "Open system audio failed: No such entity" };

// The two sources are not equal in a meeting: without a microphone it goes on with system audio
// alone, but without system audio it fails and the working microphone must not be left recording.
// After a failed spawn the second start reports the spawn error again instead of "already
// running", which proves that the engine went back to idle.
INSTANTIATE_TEST_SUITE_P(Cases, SttEngineLifecycle,
    ::testing::Values(
        LifecycleCase { "stop_when_idle", {}, false, { { Op::Stop, "STT is not running" } }, {} },
        LifecycleCase { "dictation_records_the_microphone_alone", {}, false, { { Op::Start, "" } }, { AudioSource::Microphone } },
        LifecycleCase { "meeting_records_both", {}, false, { { Op::StartSystemAudio, "" } },
            { AudioSource::SystemAudio, AudioSource::Microphone } },
        LifecycleCase { "second_start_is_refused_and_the_capture_goes_on", {}, false,
            { { Op::Start, "" }, { Op::StartSystemAudio, "STT is already running" } }, { AudioSource::Microphone } },
        LifecycleCase { "stop_then_start_again", {}, false,
            { { Op::Start, "" }, { Op::Stop, "" }, { Op::Stop, "STT is not running" }, { Op::StartSystemAudio, "" } },
            { AudioSource::SystemAudio, AudioSource::Microphone } },
        LifecycleCase { "missing_microphone_fails_dictation", { { AudioSource::Microphone, NO_MICROPHONE } }, false,
            { { Op::Start, NO_MICROPHONE.message }, { Op::Stop, "STT is not running" } }, {} },
        LifecycleCase { "missing_microphone_leaves_the_meeting_its_system_audio", { { AudioSource::Microphone, NO_MICROPHONE } },
            false, { { Op::StartSystemAudio, "" } }, { AudioSource::SystemAudio } },
        LifecycleCase { "missing_system_audio_fails_the_meeting", { { AudioSource::SystemAudio, NO_MONITOR } }, false,
            { { Op::StartSystemAudio, NO_MONITOR.message } }, {} },
        LifecycleCase { "failed_worker_spawn_stops_the_capture_and_goes_idle", {}, true,
            { { Op::Start, "Failed to spawn worker thread: Resource temporarily unavailable" },
                { Op::Stop, "STT is not running" },
                { Op::Start, "Failed to spawn worker thread: Resource temporarily unavailable" } },
            {} }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(SttEngine, LogsTheStopAndTheDevicesItOpened)
{
    LineCapture lines;
    platform::FakeAudioCapture audio;
    // With the microphone missing and system audio requested, the start succeeds, and the log has
    // to name the reason for the missing device.
    audio.failures[AudioSource::Microphone] = NO_MICROPHONE;
    SttEngine engine(audio, spawn_named_thread, FAST);
    Events events;
    ASSERT_TRUE(engine.start(true, events.emitter()).ok());
    ASSERT_TRUE(engine.stop().ok());
    // The worker's first line may come before or after the start's last.
    auto logged = lines.lines();
    auto worker_line = std::ranges::find(logged, "[STT] Worker thread started (audio stream only)");
    ASSERT_NE(worker_line, logged.end());
    logged.erase(worker_line);
    // With the racing line removed, the order is fixed. The running flag falls before the join,
    // the worker's last line comes before "worker joined", and the audio capture is stopped only
    // after that.
    EXPECT_EQ(logged, (std::vector<std::string> {
                                 "[STT] Mic unavailable (Open default microphone failed: No such entity), using system audio only",
                                 "[STT] Audio capture started successfully",
                                 "[STT] stop_stt: called",
                                 "[STT] stop_stt: setting running=false",
                                 "[STT] stop_stt: joining worker thread",
                                 "[STT] Worker thread stopped",
                                 "[STT] stop_stt: worker joined",
                                 "[STT] stop_stt: stopping audio capture",
                                 "[STT] Audio capture stopped",
                                 "[STT] stop_stt: done",
                             }));
}

TEST(SttEngine, ChunksJoinedAreTheCapturedSignalEachAfterItsLevel)
{
    platform::FakeAudioCapture audio;
    SttEngine engine(audio, spawn_named_thread, FAST);
    Events events;
    ASSERT_TRUE(engine.start(false, events.emitter()).ok());
    std::mt19937 random(3);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    // 48000 samples divide into exactly 150 blocks of 320, so the subspan below never reaches past
    // the end.
    std::vector<float> signal(16000 * 3);
    for (auto& s : signal)
        s = sample(random);
    for (std::size_t at = 0; at < signal.size(); at += 320) {
        // The pause after every tenth block spreads the feed over time, which gives the worker the
        // chance to drain it in several chunks.
        ASSERT_TRUE(audio.feed(AudioSource::Microphone, std::span(signal).subspan(at, 320)));
        if (at % 3200 == 0)
            std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(events.wait_for_samples(signal.size()));
    ASSERT_TRUE(engine.stop().ok());
    std::vector<float> levels;
    // Equality with the whole signal rules out lost, repeated and reordered samples, wherever the
    // chunks were cut. Passing levels also turns on the check of each chunk against the level
    // before it.
    EXPECT_EQ(events.samples(&levels), signal);
    // Shows that the level checks ran on at least one chunk.
    EXPECT_FALSE(levels.empty());
}

TEST(SttEngine, NothingOfAStoppedCaptureReachesTheNextOne)
{
    platform::FakeAudioCapture audio;
    // A worker that never drains on its own: whatever was queued at the stop stays there.
    SttEngine engine(audio, spawn_named_thread, WorkerPace { 1h, 2ms });
    Events first, second;
    ASSERT_TRUE(engine.start(false, first.emitter()).ok());
    // Differs in value and length from the later block, so any leftover shows up in the
    // comparison.
    std::vector<float> old_samples(8000, 0.5f);
    ASSERT_TRUE(audio.feed(AudioSource::Microphone, old_samples));
    ASSERT_TRUE(engine.stop().ok());

    // A second engine on the same audio source, this time with a worker that drains.
    SttEngine fast(audio, spawn_named_thread, FAST);
    ASSERT_TRUE(fast.start(false, second.emitter()).ok());
    std::vector<float> new_samples(800, -0.25f);
    ASSERT_TRUE(audio.feed(AudioSource::Microphone, new_samples));
    ASSERT_TRUE(second.wait_for_samples(new_samples.size()));
    ASSERT_TRUE(fast.stop().ok());
    // The wait above is content with 800 samples or more, so this comparison is what rejects old
    // samples in front of the new ones.
    EXPECT_EQ(second.samples(), new_samples);
    // The stop throws the queued samples away instead of sending them as a last chunk.
    EXPECT_EQ(first.count(), 0u);
}

TEST(SttEngine, AStartDuringTheStopsWaitIsRefused)
{
    platform::FakeAudioCapture audio;
    SttEngine engine(audio, spawn_named_thread, FAST);
    Events events;
    ASSERT_TRUE(engine.start(false, events.emitter()).ok());
    // Closed before the feed, so that the very first event holds the worker.
    events.set_open(false);
    std::vector<float> block(320, 0.1f);
    ASSERT_TRUE(audio.feed(AudioSource::Microphone, block));
    ASSERT_TRUE(events.wait_until_held());
    // The worker is now held inside its send; the stop waits for it.
    auto stopping = std::async(std::launch::async, [&] { return engine.stop(); });
    // Still waiting after 200 ms: the stop is inside its join, and the engine must count as
    // running for a new start.
    EXPECT_EQ(stopping.wait_for(200ms), std::future_status::timeout);
    auto refused = engine.start(false, events.emitter());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "STT is already running");
    // Must come before get(), or the stop and this test would wait for each other for ever.
    events.set_open(true);
    EXPECT_TRUE(stopping.get().ok());
    EXPECT_FALSE(audio.recording(AudioSource::Microphone));
    // Once the stop has finished, the refused start leaves no trace and the engine can be started
    // again.
    EXPECT_TRUE(engine.start(false, events.emitter()).ok());
    EXPECT_TRUE(engine.stop().ok());
}

TEST(SampleQueue, KeepsTheNewestTenSeconds)
{
    SampleQueue queue;
    // Each sample holds its own index, so the drained values tell which ones were kept.
    std::vector<float> signal(SampleQueue::CAPACITY + 1000);
    for (std::size_t i = 0; i < signal.size(); ++i)
        signal[i] = static_cast<float>(i);
    // Blocks of 700 make the queue overflow partway through the feed, and min shortens the last
    // block to what is left.
    for (std::size_t at = 0; at < signal.size(); at += 700)
        queue.append(std::span(signal).subspan(at, std::min<std::size_t>(700, signal.size() - at)));
    EXPECT_EQ(queue.size(), SampleQueue::CAPACITY);
    std::vector<float> drained;
    queue.drain_into(drained);
    // The oldest 1000 samples are dropped, so the first one drained is 1000.
    EXPECT_EQ(drained, std::vector<float>(signal.end() - SampleQueue::CAPACITY, signal.end()));
    EXPECT_EQ(queue.size(), 0u);
}

}
}
