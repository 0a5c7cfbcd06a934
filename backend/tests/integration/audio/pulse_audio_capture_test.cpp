// PulseAudio recording against the private desktop's sound server: a pipe
// source stands in for the microphone, the null sink's monitor for the
// system audio.
#include "pulse_audio_capture.h"

#include "stt/capture_session.h"
#include "stt/sample_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <numbers>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kesmor::platform {
namespace {

using namespace std::chrono_literals;
// The tones are computed at this rate, while the pipe source and pacat are given 16000 as text; a
// change here has to reach those strings too, or the recorded tones shift in frequency.
constexpr int RATE = CAPTURE_SAMPLE_RATE;

// Only standard output comes back, without its trailing white space. The exit status is dropped
// and a pipe that cannot be opened gives "", so a caller that must know of success has the command
// print something, as SetUp does with "&& echo ok".
std::string run(std::string const& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back())))
        out.pop_back();
    return out;
}

// Sample i is the sine at time i / RATE, from phase 0. The length is cut to whole samples: 1.0 s
// at 16000 gives 16000 of them.
std::vector<float> tone(double hz, double seconds, float amplitude)
{
    std::vector<float> samples(static_cast<std::size_t>(seconds * RATE));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / RATE));
    return samples;
}

// The power of one frequency in the samples (Goertzel), normalised so that a
// full tone of amplitude a gives about a*a/4.
double power_at(std::span<float const> samples, double hz)
{
    double coefficient = 2 * std::cos(2 * std::numbers::pi * hz / RATE);
    double s1 = 0, s2 = 0;
    for (float x : samples) {
        double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The last two states give the squared magnitude, about (a*n/2)^2 for a tone of amplitude a.
    // Dividing by n*n takes the length out, so amplitude 0.5 reads about 0.0625 for a short or a
    // long span. At least one sample is needed, since n = 0 would divide zero by zero.
    double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    double n = static_cast<double>(samples.size());
    return power / (n * n);
}

double rms(std::span<float const> samples)
{
    double sum = 0;
    for (float x : samples)
        sum += double(x) * x;
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// Gathers the blocks a capture delivers, under a lock because they may arrive on another thread
// than the test's. The sink holds a pointer to this object, which therefore has to outlive the
// stream that calls it.
class Collected {
public:
    AudioSink sink()
    {
        return [this](std::span<float const> block) {
            std::lock_guard lock(m_mutex);
            m_samples.insert(m_samples.end(), block.begin(), block.end());
            m_changed.notify_all();
        };
    }

    std::vector<float> wait_for(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        // The outcome of the wait is ignored: after 30 s the caller gets whatever has arrived, so
        // it has to check the size itself.
        m_changed.wait_for(lock, 30s, [&] { return m_samples.size() >= count; });
        return m_samples;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<float> m_samples;
};

// A pipe source made the default source, fed a tone at about the real rate
// until the test ends.
class PulseAudioCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "runs inside scripts/with-desktop.sh";
        m_folder = std::filesystem::temp_directory_path() / ("kesmor-pipe-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_folder);
        m_fifo = m_folder / "source";
        // pactl prints the index of the new module, which TearDown needs to unload it. feed()
        // opens the FIFO without creating it and so depends on the module having made it.
        m_module = run("pactl load-module module-pipe-source source_name=kesmor_pipe file=" + m_fifo.string()
            + " format=float32le rate=16000 channels=1");
        ASSERT_FALSE(m_module.empty());
        ASSERT_EQ(run("pactl set-default-source kesmor_pipe && echo ok"), "ok");
    }

    // Runs after a failed SetUp too, hence the checks. The feeder ends before the module is
    // unloaded: a write to a FIFO whose last reader has gone raises SIGPIPE, which by default ends
    // the whole test process.
    void TearDown() override
    {
        m_feeding = false;
        if (m_feeder.joinable())
            m_feeder.join();
        if (!m_module.empty())
            run("pactl unload-module " + m_module);
        run("pactl set-default-source kesmor_null.monitor");
        std::filesystem::remove_all(m_folder);
    }

    // At most once per test, since assigning over a running std::thread terminates the process.
    // The flag is set before the thread starts, or its loop could end at once. The signal has to
    // be longer than one block.
    void feed(std::vector<float> signal)
    {
        m_feeding = true;
        m_feeder = std::thread([this, signal = std::move(signal)] {
            int fd = ::open(m_fifo.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0)
                return;
            // 16000 / 50 is 320 samples, 20 ms of sound, which matches the sleep after each write.
            constexpr std::size_t BLOCK = RATE / 50;
            std::size_t at = 0;
            while (m_feeding) {
                std::span<float const> block(signal.data() + at, BLOCK);
                if (::write(fd, block.data(), block.size_bytes()) < 0)
                    break;
                // The modulus keeps a whole block inside the vector: with 16000 samples, at runs
                // from 0 to 15360 and then returns to 0.
                at = (at + BLOCK) % (signal.size() - BLOCK);
                std::this_thread::sleep_for(20ms);
            }
            ::close(fd);
        });
    }

    std::filesystem::path m_folder, m_fifo;
    std::string m_module;
    std::atomic<bool> m_feeding { false };
    std::thread m_feeder;
};

TEST_F(PulseAudioCaptureTest, RecordsTheDefaultMicrophoneAt16kHzMono)
{
    // Whole periods of 440 Hz in the looped signal (a second holds 440).
    feed(tone(440, 1.0, 0.5f));
    PulseAudioCapture capture;
    Collected collected;
    auto stream = capture.open(AudioSource::Microphone, collected.sink());
    ASSERT_TRUE(stream.ok()) << stream.error().message;
    auto samples = collected.wait_for(RATE);
    stream.value().reset();
    ASSERT_GE(samples.size(), std::size_t(RATE));
    // The newest 8000 samples leave out the start of the recording. A sine of amplitude 0.5 has an
    // RMS of about 0.354. Half a second holds whole periods of 440 Hz and of each compared
    // frequency, so an unbroken tone leaves almost nothing at the others.
    std::span<float const> last(samples.end() - RATE / 2, samples.end());
    EXPECT_NEAR(rms(last), 0.5 / std::sqrt(2.0), 0.03);
    double peak = power_at(last, 440);
    for (double other : { 300.0, 600.0, 1000.0, 3000.0 })
        EXPECT_GT(peak, 100 * power_at(last, other)) << other;
}

TEST_F(PulseAudioCaptureTest, MeetingCaptureMixesSystemAudioAndMicrophone)
{
    feed(tone(440, 1.0, 0.25f));
    auto played = m_folder / "played.raw";
    {
        auto signal = tone(1000, 20.0, 0.25f);
        FILE* file = std::fopen(played.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(signal.data(), sizeof(float), signal.size(), file);
        std::fclose(file);
    }
    std::string file_arg = played.string();
    char const* argv[] = { "pacat", "--playback", "--raw", "--format=float32le", "--rate=16000", "--channels=1",
        "--device=kesmor_null", file_arg.c_str(), nullptr };
    pid_t player = 0;
    ASSERT_EQ(posix_spawnp(&player, "pacat", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);

    PulseAudioCapture capture;
    auto queue = std::make_shared<stt::SampleQueue>();
    auto session = stt::CaptureSession::start(capture, queue, true);
    ASSERT_TRUE(session.ok()) << session.error().message;
    std::vector<float> samples;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    // Until a second in which both tones sound (the player takes a moment to start).
    bool both = false;
    while (!both && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        // The loop counts on the samples adding up over the rounds: 100 ms brings about 1600, and
        // 8000 are needed before the first look.
        queue->drain_into(samples);
        if (samples.size() < RATE / 2)
            continue;
        std::span<float const> last(samples.end() - RATE / 2, samples.end());
        // At full strength each tone of amplitude 0.25 reads about 0.0156. A mix that halved both
        // would read about 0.0039 and fail, so the sources have to be summed, not averaged.
        both = power_at(last, 1000) > 0.005 && power_at(last, 440) > 0.005;
    }
    session.value().reset();
    kill(player, SIGTERM);
    // Collects the ended player, which would otherwise stay a zombie of the test process.
    waitpid(player, nullptr, 0);
    EXPECT_TRUE(both) << "440 Hz: " << power_at(samples, 440) << ", 1 kHz: " << power_at(samples, 1000);
}

TEST_F(PulseAudioCaptureTest, StopsWhileTheSourceIsSuspendedAndSilent)
{
    PulseAudioCapture capture;
    Collected collected;
    auto stream = capture.open(AudioSource::Microphone, collected.sink());
    ASSERT_TRUE(stream.ok()) << stream.error().message;
    run("pactl suspend-source kesmor_pipe 1");
    auto started = std::chrono::steady_clock::now();
    // No feeder runs and the source is suspended, so closing the stream cannot count on another
    // block arriving to wake it.
    stream.value().reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    run("pactl suspend-source kesmor_pipe 0");
}

TEST(PulseAudioCaptureErrors, NameTheDeviceAndTheServersReason)
{
    struct Case {
        PulseAudioDevices devices;
        AudioSource source;
        std::string_view prefix;
    };
    // Each case replaces one setting and leaves the others at their defaults, so the prefix shows
    // which step failed: the connection, the microphone or the system audio.
    for (auto const& c : { Case { { .microphone = "kesmor_no_such_source" }, AudioSource::Microphone,
                               "Open default microphone failed: " },
             Case { { .system_audio = "kesmor_no_such_monitor" }, AudioSource::SystemAudio, "Open system audio failed: " },
             Case { { .server = "unix:/nonexistent/kesmor/native" }, AudioSource::Microphone,
                 "Connect to sound server failed: " } }) {
        PulseAudioCapture capture(c.devices);
        auto stream = capture.open(c.source, [](std::span<float const>) {});
        ASSERT_FALSE(stream.ok()) << c.prefix;
        EXPECT_TRUE(stream.error().message.starts_with(c.prefix)) << stream.error().message;
        EXPECT_GT(stream.error().message.size(), c.prefix.size()) << "with the server's reason";
    }
}

}
}
