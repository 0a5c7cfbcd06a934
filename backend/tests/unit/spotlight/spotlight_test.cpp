/*
 * Drives the spotlight logic over in-memory windows and checks when the search window is shown,
 * hidden or kept, and how the settings window is built. A toggle that shows the window first
 * queues a wait, then captures the foreground title, centres the window and presents it. Opening
 * settings likewise queues the build for the next turn. Tests therefore call a method, look at the
 * state before the delay, and use run_timers() to see what follows. The window log gives the order
 * of calls, and the captured console gives the messages.
 */
#include "spotlight/spotlight.h"

#include "console_capture.h"
#include "fake_window_system.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kesmor::spotlight {
namespace {

using namespace std::chrono_literals;
using testing::FakeWindowSystem;

constexpr char const* TITLE = "Editor — notes.txt";
constexpr char const* CAPTURE_LINE = "[DEBUG] Capturing active window before spotlight: 'Editor — notes.txt'";

// A spotlight over fake windows, set up as the program sets it up: "search"
// exists, hidden, with its close handler.
struct SpotlightFixture {
    FakeWindowSystem windows;
    app::AppState state;
    std::string foreground = TITLE;
    // Built after windows and state, which it refers to. The lambda reads foreground when it is
    // called, so a test can still change the title after construction.
    Spotlight spotlight { windows, state, [this] { return foreground; } };

    SpotlightFixture()
    {
        windows.add(SEARCH_WINDOW);
        spotlight.attach();
        // attach() itself hides the window and rounds its corners; dropping those entries leaves
        // each test only the calls it causes.
        windows.log.clear();
    }

    FakeWindowSystem::FakeWindow& search() { return windows.windows.at(SEARCH_WINDOW); }

    // Queues the build and runs it, so the settings window exists on return unless creation fails.
    void open_settings_now()
    {
        spotlight.open_settings_window();
        windows.run_timers();
    }
};

enum class Start { Hidden, ShownUnfocused, ShownFocused };
// CloseRequest goes through the window's close handler, as its close button does, while
// CloseCommand calls the spotlight directly. The two differ during a meeting.
enum class Trigger { Toggle, CloseRequest, CloseCommand, OpenSettings, CloseSettings };

struct TransitionCase {
    std::string_view name;
    Start start;
    bool meeting;
    Trigger trigger;
    // "search" once the trigger and the work it delayed are done.
    bool visible;
    bool focused;
    std::vector<std::string> window_calls;
    std::vector<std::string> lines;
    friend void PrintTo(TransitionCase const& c, std::ostream* out) { *out << c.name; }
};

class SpotlightTransitions : public ::testing::TestWithParam<TransitionCase> {};

TEST_P(SpotlightTransitions, MoveTheSpotlightAsTheTriggerAsks)
{
    auto const& c = GetParam();
    SpotlightFixture f;
    // There must be a settings window to close. It is opened before the start state is set,
    // because presenting it hides the search window and takes the focus.
    if (c.trigger == Trigger::CloseSettings) {
        f.open_settings_now();
        f.windows.log.clear();
    }
    // The flags are written directly, so that reaching the start state leaves nothing in the log.
    f.search().visible = c.start != Start::Hidden;
    f.search().focused = c.start == Start::ShownFocused;
    f.state.meeting_active->set(c.meeting);

    kesmor::testing::ConsoleCapture console;
    switch (c.trigger) {
    case Trigger::Toggle:
        f.spotlight.toggle(77);
        break;
    case Trigger::CloseRequest:
        f.windows.user_closes(SEARCH_WINDOW);
        break;
    case Trigger::CloseCommand:
        f.spotlight.close_search_window();
        break;
    case Trigger::OpenSettings:
        f.spotlight.open_settings_window();
        break;
    case Trigger::CloseSettings:
        f.windows.user_closes(SETTINGS_WINDOW);
        break;
    }
    // Runs what the trigger put off, such as the capture before showing or the build of the
    // settings window.
    f.windows.run_timers();

    ASSERT_TRUE(f.windows.exists(SEARCH_WINDOW)) << "the spotlight is never closed";
    EXPECT_EQ(f.search().visible, c.visible);
    EXPECT_EQ(f.search().focused, c.focused);
    EXPECT_EQ(f.windows.log, c.window_calls);
    std::vector<std::string> lines;
    for (auto const& line : console.lines())
        lines.push_back(line.text);
    EXPECT_EQ(lines, c.lines);
    // After CloseSettings the window opened above must be gone: unlike the search window, its
    // close request is not cancelled.
    EXPECT_EQ(f.windows.exists(SETTINGS_WINDOW), c.trigger == Trigger::OpenSettings);
}

// Centring comes before presenting, so the window appears in its place; 77 is the timestamp given
// to toggle().
std::vector<std::string> const SHOWN = { "center search for 700", "present search 77" };
std::vector<std::string> const CAPTURED = { CAPTURE_LINE };

// A meeting blocks hiding by toggle, by command and by opening settings, but a close request still
// hides the window. When settings open in a meeting, the search window stays visible and loses
// only the focus, since settings is presented last. Presentations without a user's timestamp use
// 0. Closing settings brings the search window back without centring it or capturing a title.
INSTANTIATE_TEST_SUITE_P(Cases, SpotlightTransitions,
    ::testing::Values(
        TransitionCase { "hidden_toggle_shows_centres_and_focuses", Start::Hidden, false, Trigger::Toggle, true, true, SHOWN, CAPTURED },
        TransitionCase { "hidden_toggle_shows_also_in_a_meeting", Start::Hidden, true, Trigger::Toggle, true, true, SHOWN, CAPTURED },
        TransitionCase { "unfocused_toggle_recentres_and_focuses", Start::ShownUnfocused, false, Trigger::Toggle, true, true, SHOWN, CAPTURED },
        TransitionCase { "focused_toggle_hides", Start::ShownFocused, false, Trigger::Toggle, false, false, { "hide search" }, {} },
        TransitionCase { "focused_toggle_in_a_meeting_keeps_it", Start::ShownFocused, true, Trigger::Toggle, true, true, {},
            { "[Meeting] Preventing hide via toggle during active meeting" } },
        TransitionCase { "close_request_hides", Start::ShownFocused, false, Trigger::CloseRequest, false, false, { "hide search" }, {} },
        TransitionCase { "close_request_hides_also_in_a_meeting", Start::ShownFocused, true, Trigger::CloseRequest, false, false,
            { "hide search" }, {} },
        TransitionCase { "close_command_hides", Start::ShownFocused, false, Trigger::CloseCommand, false, false, { "hide search" }, {} },
        TransitionCase { "close_command_in_a_meeting_keeps_it", Start::ShownFocused, true, Trigger::CloseCommand, true, true, {},
            { "[Meeting] Preventing close during active meeting" } },
        TransitionCase { "opening_settings_hides_it", Start::ShownFocused, false, Trigger::OpenSettings, false, false,
            { "hide search", "create settings", "present settings 0" }, {} },
        TransitionCase { "opening_settings_in_a_meeting_keeps_it", Start::ShownFocused, true, Trigger::OpenSettings, true, false,
            { "create settings", "present settings 0" }, {} },
        TransitionCase { "closing_settings_brings_it_back_uncentred", Start::Hidden, false, Trigger::CloseSettings, true, true,
            { "present search 0" }, {} },
        TransitionCase { "closing_settings_brings_it_back_in_a_meeting", Start::ShownUnfocused, true, Trigger::CloseSettings, true, true,
            { "present search 0" }, {} }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(Spotlight, SetupHidesTheSpotlightAndItsCloseRequestOnlyHidesIt)
{
    FakeWindowSystem windows;
    // Starts visible, so that the check below proves attach() hid it.
    windows.add(SEARCH_WINDOW).visible = true;
    app::AppState state;
    Spotlight spotlight(windows, state, [] { return std::string(); });
    spotlight.attach();
    EXPECT_FALSE(windows.is_visible(SEARCH_WINDOW));
    EXPECT_EQ(windows.log, (std::vector<std::string> { "hide search", "round search 18" }));
    // Cancel is the answer that keeps the window in existence; the fake erases a window whose
    // handler answers otherwise.
    EXPECT_EQ(windows.windows.at(SEARCH_WINDOW).close_handler(), host::CloseAction::Cancel);
}

TEST(Spotlight, CapturesTheFocusedTitleOnlyAfterTheWaitAndStoresItEvenWhenEmpty)
{
    SpotlightFixture f;
    // An older title must survive until the wait is over and then give way even to an empty one,
    // so that no outdated title is left behind.
    f.state.last_active_window->set("Terminal");
    f.foreground = "";
    f.spotlight.toggle(5);

    ASSERT_EQ(f.windows.timers.size(), 1u);
    EXPECT_EQ(f.windows.timers[0].delay, Spotlight::CAPTURE_DELAY);
    // The line above checks that the constant is used; this one fixes its value.
    EXPECT_EQ(Spotlight::CAPTURE_DELAY, 50ms);
    EXPECT_TRUE(f.windows.log.empty()) << "nothing is shown before the wait";
    EXPECT_EQ(f.state.last_active_window->get(), "Terminal");

    f.windows.run_timers();
    EXPECT_EQ(f.state.last_active_window->get(), "");
    EXPECT_TRUE(f.windows.is_focused(SEARCH_WINDOW));
}

TEST(Spotlight, TheToggleHandsOnTheTriggersTimestamp)
{
    SpotlightFixture f;
    f.spotlight.toggle(987654);
    f.windows.run_timers();
    // The last entry is the presentation, because centring is logged before it.
    EXPECT_EQ(f.windows.log.back(), "present search 987654");
}

TEST(Spotlight, BuildsTheSettingsWindowOnTheNextTurnAtItsSize)
{
    SpotlightFixture f;
    f.search().visible = f.search().focused = true;
    f.spotlight.open_settings_window();

    ASSERT_EQ(f.windows.timers.size(), 1u);
    // No real wait: a zero delay only moves the build out of the current call, which returns
    // before any window changes.
    EXPECT_EQ(f.windows.timers[0].delay, 0ms);
    EXPECT_FALSE(f.windows.exists(SETTINGS_WINDOW));
    EXPECT_TRUE(f.windows.is_visible(SEARCH_WINDOW)) << "nothing visible happens before the next turn";

    f.windows.run_timers();
    ASSERT_TRUE(f.windows.exists(SETTINGS_WINDOW));
    auto const& settings = f.windows.windows.at(SETTINGS_WINDOW);
    EXPECT_EQ(settings.options.title, "Settings");
    EXPECT_EQ(settings.options.page, "settings");
    EXPECT_EQ(settings.options.background_color, (std::array<std::uint8_t, 4> { 0x0a, 0x0a, 0x0a, 0xff })) << "dark before its page paints";
    EXPECT_EQ(settings.width, 1000);
    EXPECT_EQ(settings.height, 600);
    EXPECT_TRUE(f.windows.is_focused(SETTINGS_WINDOW));
}

TEST(Spotlight, AnOpenSettingsWindowIsShownAtOnce)
{
    SpotlightFixture f;
    f.open_settings_now();
    // Settings loses the focus and the search window becomes visible, so that both effects of the
    // direct path show in the log.
    f.windows.focus_elsewhere();
    f.search().visible = true;
    f.windows.log.clear();

    f.spotlight.open_settings_window();
    EXPECT_TRUE(f.windows.timers.empty()) << "no second build is queued";
    // Here settings is presented first and the search window hidden after it, while a fresh build
    // hides the search window before creating.
    EXPECT_EQ(f.windows.log, (std::vector<std::string> { "present settings 0", "hide search" }));
}

TEST(Spotlight, RequestsWhileTheBuildWaitsBuildOneWindow)
{
    SpotlightFixture f;
    kesmor::testing::ConsoleCapture console;
    f.spotlight.open_settings_window();
    f.spotlight.open_settings_window();
    f.windows.run_timers();
    EXPECT_EQ(std::count(f.windows.log.begin(), f.windows.log.end(), "create settings"), 1);
    // A second create would fail on the duplicate label and be reported, so a silent console also
    // rules out a failed attempt.
    EXPECT_TRUE(console.lines().empty());
    EXPECT_TRUE(f.windows.is_focused(SETTINGS_WINDOW));
}

TEST(Spotlight, AFailedBuildIsReportedAndTheNextRequestTriesAgain)
{
    SpotlightFixture f;
    f.windows.create_failure = Error { "no web view" };
    kesmor::testing::ConsoleCapture console;
    f.open_settings_now();
    EXPECT_FALSE(f.windows.exists(SETTINGS_WINDOW));
    ASSERT_EQ(console.lines().size(), 1u);
    EXPECT_EQ(console.lines()[0].stream, console::Stream::Err);
    EXPECT_EQ(console.lines()[0].text, "Failed to build settings window: no web view");

    // One failed build must not leave the spotlight believing that a build is still pending, or
    // this request would queue nothing.
    f.windows.create_failure.reset();
    f.open_settings_now();
    EXPECT_TRUE(f.windows.exists(SETTINGS_WINDOW));
}

TEST(Spotlight, TheBuildKeepsTheMeetingFlagOfTheRequest)
{
    SpotlightFixture f;
    f.search().visible = true;
    f.state.meeting_active->set(true);
    f.spotlight.open_settings_window();
    // The meeting ends between the request and the build. Reading the flag at build time would
    // give false and hide the search window; the value from the request keeps it visible.
    f.state.meeting_active->set(false);
    f.windows.run_timers();
    EXPECT_TRUE(f.windows.is_visible(SEARCH_WINDOW));
}

TEST(Spotlight, WorkLeftBehindDoesNothingOnceItIsGone)
{
    FakeWindowSystem windows;
    windows.add(SEARCH_WINDOW);
    app::AppState state;
    {
        // The block ends the spotlight's life while a capture, a settings build and the close
        // handler are still held by the fake. Each has to notice this instead of using the
        // destroyed object.
        Spotlight spotlight(windows, state, [] { return std::string("Editor"); });
        spotlight.attach();
        spotlight.toggle(1);
        spotlight.open_settings_window();
    }
    windows.log.clear();
    windows.run_timers();
    windows.user_closes(SEARCH_WINDOW);
    EXPECT_TRUE(windows.log.empty());
    // Still the initial value: the abandoned capture did not store "Editor".
    EXPECT_EQ(state.last_active_window->get(), "");
}

// The search window was not added. The fake would quietly accept calls on it, so the exception
// comes from the spotlight's own check; the command dispatcher turns it into an error answer.
TEST(Spotlight, WindowWorkWithoutTheSpotlightWindowIsAnInternalError)
{
    FakeWindowSystem windows;
    app::AppState state;
    Spotlight spotlight(windows, state, [] { return std::string(); });
    EXPECT_THROW(spotlight.toggle(0), std::logic_error);
    EXPECT_THROW(spotlight.close_search_window(), std::logic_error);
    EXPECT_THROW(spotlight.set_search_size(10, 10), std::logic_error);
}

}
}
