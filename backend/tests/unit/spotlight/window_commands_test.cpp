/*
 * Checks the commands through which the page controls the windows, at two levels. The first tests
 * call the command functions directly with an application handle over fake windows, and look at
 * the answer, the window log, the stored state and the console. The last ones send JSON through
 * the command dispatcher, which adds argument checking and turns exceptions into errors. A command
 * with nothing to report answers JSON null, written here as json().
 */
#include "spotlight/window_commands.h"

#include "../bridge/bridge_test_support.h"
#include "commands/system/system_context.h"
#include "console_capture.h"
#include "fake_app_handle.h"
#include "fake_screen_capture.h"

#include <gtest/gtest.h>

namespace kesmor::spotlight {
namespace {

using json = nlohmann::json;
using testing::FakeAppHandle;

// Keeps only the text of each captured line, without the stream it was written to.
std::vector<std::string> texts(kesmor::testing::ConsoleCapture const& console)
{
    std::vector<std::string> out;
    for (auto const& line : console.lines())
        out.push_back(line.text);
    return out;
}

struct SizeCase {
    std::string_view name;
    // Unsigned, so the smallest request is 0; negative numbers are turned down earlier, when the
    // arguments are read.
    std::uint32_t width, height;
    std::string expected;
    friend void PrintTo(SizeCase const& c, std::ostream* out) { *out << c.name; }
};

class SpotlightSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SpotlightSizes, AreClampedToTheScreenBounds)
{
    auto const& c = GetParam();
    FakeAppHandle app;
    auto answer = set_search_size({ c.width, c.height }, app);
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer.value(), json());
    EXPECT_EQ(app.windows.log, std::vector<std::string> { c.expected });
}

// Width and height are clamped separately to the range 1 to 16384: 16385 by 300 becomes 16384 by
// 300, with the height untouched. Both ends of the range pass unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, SpotlightSizes,
    ::testing::Values(SizeCase { "as_asked", 720, 700, "size search 720x700" },
        SizeCase { "zero_becomes_one", 0, 0, "size search 1x1" },
        SizeCase { "bounds_themselves", 1, 16384, "size search 1x16384" },
        SizeCase { "past_the_bound", 16385, 300, "size search 16384x300" },
        SizeCase { "largest_unsigned", 4294967295u, 4294967295u, "size search 16384x16384" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(WindowCommands, SetMeetingActiveStoresTheFlagAndSaysSo)
{
    FakeAppHandle app;
    kesmor::testing::ConsoleCapture console;
    EXPECT_EQ(set_meeting_active({ true }, app).value(), json());
    EXPECT_TRUE(app.app_state.meeting_active->get());
    EXPECT_EQ(set_meeting_active({ false }, app).value(), json());
    EXPECT_FALSE(app.app_state.meeting_active->get());
    EXPECT_EQ(texts(console),
        (std::vector<std::string> { "[Meeting] meeting_active set to: true", "[Meeting] meeting_active set to: false" }));
}

TEST(WindowCommands, CloseSearchWindowKeepsTheSpotlightDuringAMeeting)
{
    FakeAppHandle app;
    // The fake adds its windows hidden, so the window has to be shown before keeping it open means
    // anything.
    app.windows.windows.at(SEARCH_WINDOW).visible = true;
    app.app_state.meeting_active->set(true);
    kesmor::testing::ConsoleCapture console;
    EXPECT_EQ(close_search_window(app).value(), json());
    EXPECT_TRUE(app.windows.is_visible(SEARCH_WINDOW));
    EXPECT_EQ(texts(console), std::vector<std::string> { "[Meeting] Preventing close during active meeting" });

    // The same call without a meeting hides the window, so the flag alone made the difference.
    app.app_state.meeting_active->set(false);
    EXPECT_EQ(close_search_window(app).value(), json());
    EXPECT_FALSE(app.windows.is_visible(SEARCH_WINDOW));
}

TEST(WindowCommands, CenterAndOpenSettingsAnswerNullAtOnce)
{
    FakeAppHandle app;
    EXPECT_EQ(center_search_window(app).value(), json());
    EXPECT_EQ(open_settings_window(app).value(), json());
    // Only centring took effect within its call. The settings build is still queued, so the log
    // has no "create settings" yet.
    EXPECT_EQ(app.windows.log, std::vector<std::string> { "center search for 700" });
    EXPECT_EQ(app.windows.timers.size(), 1u) << "the settings window comes later";
}

TEST(WindowCommands, GetLastActiveWindowAnswersTheStoredTitleWithoutProbing)
{
    FakeAppHandle app;
    app.app_state.last_active_window->set("Terminal — ~/src");
    kesmor::testing::ConsoleCapture console;
    auto answer = get_last_active_window(app, app.active_window);
    ASSERT_TRUE(answer.ok());
    // The exact text is compared. The JSON library sorts object keys, which puts "source" before
    // "title".
    EXPECT_EQ(answer.value().dump(), R"({"source":"last_active_before_spotlight","title":"Terminal — ~/src"})");
    // A stored title is answered as it is, without asking the system for the focused window.
    EXPECT_EQ(app.active_window.probes, 0);
    EXPECT_EQ(texts(console), std::vector<std::string> { "[DEBUG] get_last_active_window called, stored title: 'Terminal — ~/src'" });
}

TEST(WindowCommands, GetLastActiveWindowFallsBackToTheFocusedWindow)
{
    FakeAppHandle app;
    // Nothing has been stored, and an empty stored title makes the command ask for the focused
    // window. The "source" field stays the same, so only the console tells the two cases apart.
    app.active_window.title = std::string("Browser");
    kesmor::testing::ConsoleCapture console;
    EXPECT_EQ(get_last_active_window(app, app.active_window).value(),
        (json { { "source", "last_active_before_spotlight" }, { "title", "Browser" } }));
    EXPECT_EQ(texts(console),
        (std::vector<std::string> { "[DEBUG] get_last_active_window called, stored title: ''",
            "[DEBUG] Fallback to current active window: 'Browser'" }));

    // A failed probe becomes an empty title; the command itself still succeeds.
    app.active_window.title = Error { "no display" };
    EXPECT_EQ(get_last_active_window(app, app.active_window).value()["title"], "");
}

TEST(WindowCommands, AreRejectedOnceTheWindowSystemHasStopped)
{
    FakeAppHandle app;
    // The handle now refuses window work before running it, and the command must pass that error
    // on as its own answer.
    app.stopped = Error { "the window system has stopped" };
    auto answer = close_search_window(app);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message, "the window system has stopped");
}

// The rows of the command table, with the window logic behind them.
struct WindowRowsFixture {
    bridge::testing::FakeContext states;
    FakeAppHandle app;
    platform::FakeScreenCapture screen;
    commands::system::SystemContext system { app.active_window, screen };
    // Declared last because it is built from the members above and must not outlive them; system
    // in turn refers to app and screen.
    bridge::CommandDispatcher dispatcher { bridge::CommandContext { states.tickets, states.memory, app, &system } };
};

TEST(WindowCommandRows, ReadTheirArgumentsBeforeTouchingAWindow)
{
    WindowRowsFixture f;
    // A fraction and a negative number do not fit the unsigned sizes. Only the start of each
    // message is compared, which names the argument and the command.
    auto fraction = bridge::testing::call(f.dispatcher, "set_search_size", R"({"width": 720.5, "height": 700})");
    EXPECT_TRUE(fraction.error.starts_with("invalid args `width` for command `set_search_size`: ")) << fraction.error;
    auto negative = bridge::testing::call(f.dispatcher, "set_search_size", R"({"width": 720, "height": -1})");
    EXPECT_TRUE(negative.error.starts_with("invalid args `height` for command `set_search_size`: ")) << negative.error;
    // Both calls failed while their arguments were read, so no size reached the window, not even a
    // clamped one.
    EXPECT_TRUE(f.app.windows.log.empty()) << "the window was resized";

    auto sized = bridge::testing::call(f.dispatcher, "set_search_size", R"({"width": 720, "height": 480})");
    EXPECT_EQ(sized.value, json()) << sized.error;
    EXPECT_EQ(f.app.windows.log, std::vector<std::string> { "size search 720x480" });

    auto meeting = bridge::testing::call(f.dispatcher, "set_meeting_active", R"({"active": "yes"})");
    EXPECT_TRUE(meeting.error.starts_with("invalid args `active` for command `set_meeting_active`: ")) << meeting.error;
    // A string is not taken as a boolean, and the flag keeps its initial value.
    EXPECT_FALSE(f.app.app_state.meeting_active->get());
}

TEST(WindowCommandRows, AFailingWindowBodyIsAnInternalErrorOfItsCommand)
{
    WindowRowsFixture f;
    // Without the search window the command's body throws. The dispatcher catches that, prints a
    // "[PANIC] " line and answers with an error naming the command.
    f.app.windows.windows.clear();
    kesmor::testing::ConsoleCapture console;
    auto answer = bridge::testing::call(f.dispatcher, "close_search_window");
    EXPECT_EQ(answer.error, "internal error in command close_search_window: the window search does not exist");
    ASSERT_FALSE(console.lines().empty());
    EXPECT_TRUE(console.lines()[0].text.starts_with("[PANIC] ")) << console.lines()[0].text;

    // This command needs no search window, so it shows that the dispatcher keeps working after the
    // exception.
    auto next = bridge::testing::call(f.dispatcher, "get_last_active_window");
    EXPECT_TRUE(next.value) << "the next request is served: " << next.error;
}

}
}
