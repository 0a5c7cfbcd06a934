/*
 * Checks which window titles count as worth remembering, then runs the tracker over a probe whose
 * answer the test changes while polling goes on. The tracker asks the probe once per period and
 * writes accepted titles into a shared cell. The tests follow it from outside, waiting up to 5
 * seconds on the cell or on the probe's call count.
 */
#include "spotlight/active_window_tracker.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>

namespace kesmor::spotlight {
namespace {

using namespace std::chrono_literals;

struct TitleCase {
    std::string_view name;
    std::string title;
    bool tracked;
    friend void PrintTo(TitleCase const& c, std::ostream* out) { *out << c.name; }
};

class TrackedTitles : public ::testing::TestWithParam<TitleCase> {};

TEST_P(TrackedTitles, SkipEmptyTitlesAndSpotlights)
{
    EXPECT_EQ(is_tracked_title(GetParam().title), GetParam().tracked);
}

// The filter ignores case and finds the word inside a longer title, so "My SpotLight window" is
// skipped. It needs the word unbroken: "spot light" is still tracked.
INSTANTIATE_TEST_SUITE_P(Cases, TrackedTitles,
    ::testing::Values(TitleCase { "ordinary", "notes.txt - Editor", true },
        TitleCase { "non_ascii", "Relatório — Planilha", true },
        TitleCase { "empty", "", false },
        TitleCase { "spotlight_lower", "spotlight", false },
        TitleCase { "spotlight_mixed_case_inside", "My SpotLight window", false },
        TitleCase { "spot_and_light_apart", "spot light", true }),
    [](auto const& info) { return std::string(info.param.name); });

// A probe whose answers a test sets while the tracker runs.
struct Probe {
    std::mutex mutex;
    // Guarded by mutex, because the test replaces it while the tracker reads it; calls is atomic
    // and is read without the lock.
    std::string title;
    std::atomic<int> calls = 0;

    void set(std::string text)
    {
        std::lock_guard lock(mutex);
        title = std::move(text);
    }

    std::string operator()()
    {
        ++calls;
        std::lock_guard lock(mutex);
        return title;
    }
};

TEST(ActiveWindowTracker, StoresEachTrackedTitleAndKeepsTheLastOneOverSkippedOnes)
{
    auto cell = std::make_shared<app::LockedCell<std::string>>("");
    Probe probe;
    probe.set("Terminal");
    // Declared after probe, so it is destroyed first and its lambda cannot reach a dead probe.
    ActiveWindowTracker tracker(cell, [&] { return probe(); }, 5ms);
    ASSERT_TRUE(kesmor::testing::wait_until([&] { return cell->get() == "Terminal"; }, 5s));

    probe.set("");
    int seen = probe.calls;
    // A skipped title leaves no trace in the cell, so calls are counted instead. With seen at 4
    // this waits for call 7 to begin; by then calls 5 and 6 have returned the new title and been
    // handled.
    ASSERT_TRUE(kesmor::testing::wait_until([&] { return probe.calls > seen + 2; }, 5s));
    probe.set("Kesmor spotlight");
    seen = probe.calls;
    ASSERT_TRUE(kesmor::testing::wait_until([&] { return probe.calls > seen + 2; }, 5s));
    EXPECT_EQ(cell->get(), "Terminal");

    probe.set("Browser");
    EXPECT_TRUE(kesmor::testing::wait_until([&] { return cell->get() == "Browser"; }, 5s));
}

TEST(ActiveWindowTracker, StopsAtOnceWhenDestroyed)
{
    auto cell = std::make_shared<app::LockedCell<std::string>>("");
    Probe probe;
    std::optional<ActiveWindowTracker> tracker;
    // With a period of an hour, one probe is all that fits in the test, and a destructor that
    // slept through the period would break the 5 second limit below.
    tracker.emplace(cell, [&] { return probe(); }, std::chrono::hours(1));
    ASSERT_TRUE(kesmor::testing::wait_until([&] { return probe.calls == 1; }, 5s)) << "the first probe runs at once";
    auto started = std::chrono::steady_clock::now();
    tracker.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "the stop waited out the period";
    EXPECT_EQ(probe.calls, 1);
}

}
}
