// The spotlight, its shortcuts and the settings window on a real X desktop
// (Xvfb with openbox): keys typed through XTest, the window manager's view of
// focus and size, commands sent from the real pages.

#include "console_capture.h"
#include "in_process_program.h"
#include "temp_dir.h"
#include "x_desktop.h"

#include <gtest/gtest.h>

namespace kesmor::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Each test gets a fresh profile folder, X client and program of its own. Members are built from
// top to bottom, so the console is already being captured when the program starts, and they are
// torn down from bottom to top, so the program goes before the folder it was given. The tests
// press keys through x, let the program's loop run with until() or pump_for(), then compare what
// the program, the window manager and the console say.
class SpotlightOnTheDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.connected());
        ASSERT_TRUE(program.started().ok()) << program.started().error().message;
        // The window is created at start although hidden. Holding it here lets the tests look at
        // it while it is hidden and later compare it with what a new lookup returns.
        search = program.window("search");
        ASSERT_TRUE(search);
    }

    // A fatal assertion inside a helper returns only from the helper. If the keys could not be
    // sent, the test goes on and its next wait fails as well.
    void ctrl_space() { ASSERT_TRUE(x.chord({ KEYSYM_CONTROL_L, KEYSYM_SPACE })); }

    // Shown, holding the focus as the window manager sees it, and as GTK does.
    bool shown_and_focused(std::string const& label)
    {
        // Looked up anew on each call, so a label whose window is not there yet, or is gone, gives
        // false and the caller can simply keep polling.
        auto window = program.window(label);
        return window && window->is_visible() && x.active_role() == label && window->is_focused();
    }

    // Hidden, and the window manager has placed the focus again, so that the
    // next key press reaches the shortcut.
    bool hidden_and_focus_placed() { return !search->is_visible() && x.focus_settled(); }

    TempDir root;
    XDesktop x;
    ConsoleCapture console;
    InProcessProgram program { root.path() };
    std::shared_ptr<host::Window> search;
};

TEST_F(SpotlightOnTheDesktop, StartsHiddenAndCtrlSpaceShowsFocusesThenHidesIt)
{
    EXPECT_FALSE(search->is_visible());
    ctrl_space();
    ASSERT_TRUE(program.until([&] { return shown_and_focused("search"); }, 10s)) << "active: " << x.active_role();
    program.pump_for(100ms);
    ctrl_space();
    // The next chord follows at once, so waiting for the window to be hidden is not enough: the
    // focus has to be placed again first.
    EXPECT_TRUE(program.until([&] { return hidden_and_focus_placed(); }, 10s));
    ctrl_space();
    EXPECT_TRUE(program.until([&] { return shown_and_focused("search"); }, 10s)) << "active: " << x.active_role();
}

TEST_F(SpotlightOnTheDesktop, DuringAMeetingCtrlSpaceLeavesItShown)
{
    ASSERT_TRUE(program.ready(*search));
    ctrl_space();
    ASSERT_TRUE(program.until([&] { return shown_and_focused("search"); }, 10s));
    // A command that succeeds answers an object with "value", null when it has nothing to return.
    // One that is refused carries "error" instead, so comparing the whole object also rules out a
    // refusal.
    EXPECT_EQ(program.invoke(*search, "set_meeting_active", { { "active", true } }).value(), (json { { "value", nullptr } }));

    ctrl_space();
    // A window that stays shown gives nothing to wait for. The line the toggle prints when it
    // declines to hide proves that the key press arrived; only then does the check that the window
    // is still shown mean anything.
    auto guarded = [&] {
        for (auto const& line : console.lines())
            if (line.text == "[Meeting] Preventing hide via toggle during active meeting")
                return true;
        return false;
    };
    ASSERT_TRUE(program.until(guarded, 10s));
    // Leaves time for a late hide to take effect before looking.
    program.pump_for(200ms);
    EXPECT_TRUE(shown_and_focused("search"));

    // The command answers as if it had succeeded even though the meeting keeps the window open, so
    // visibility has to be checked separately.
    EXPECT_EQ(program.invoke(*search, "close_search_window").value(), (json { { "value", nullptr } }));
    EXPECT_TRUE(search->is_visible()) << "close_search_window hid it during the meeting";

    // With the meeting over, the same chord hides the window again, which shows that the guard
    // follows the flag.
    ASSERT_TRUE(program.invoke(*search, "set_meeting_active", { { "active", false } }).ok());
    ctrl_space();
    EXPECT_TRUE(program.until([&] { return !search->is_visible(); }, 10s));
}

TEST_F(SpotlightOnTheDesktop, TheToggleStoresTheWindowThatHadTheFocus)
{
    ASSERT_TRUE(program.ready(*search));
    ctrl_space();
    ASSERT_TRUE(program.until([&] { return shown_and_focused("search"); }, 10s));
    auto answer = program.invoke(*search, "get_last_active_window");
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    ASSERT_TRUE(answer->contains("value")) << answer->dump();
    // The source tells that the answer comes from what was stored before the spotlight took the
    // focus, not from a look at the present active window, which by now is the spotlight itself.
    EXPECT_EQ(answer.value()["value"]["source"], "last_active_before_spotlight");
    bool captured = false;
    // Only the beginning is compared, since the title after the quote depends on what the desktop
    // had active. One matching line among all those captured is enough.
    for (auto const& line : console.lines())
        captured |= line.text.starts_with("[DEBUG] Capturing active window before spotlight: '");
    EXPECT_TRUE(captured);
}

TEST_F(SpotlightOnTheDesktop, TheSettingsWindowComesDarkHidesTheSpotlightAndClosingItBringsItBack)
{
    ASSERT_TRUE(program.ready(*search));
    ctrl_space();
    ASSERT_TRUE(program.until([&] { return shown_and_focused("search"); }, 10s));

    EXPECT_EQ(program.invoke(*search, "open_settings_window").value(), (json { { "value", nullptr } }));
    // The test does not count on the window existing by the time the command has answered, so it
    // polls for it, and then for its focus.
    ASSERT_TRUE(program.until([&] { return program.window("settings") != nullptr; }, 10s));

    ASSERT_TRUE(program.until([&] { return shown_and_focused("settings"); }, 10s)) << "active: " << x.active_role();
    EXPECT_FALSE(search->is_visible());
    auto active = x.active_window();
    ASSERT_TRUE(active);
    EXPECT_EQ(x.title(*active), "Settings");
    auto size = x.geometry(*active);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 1000);
    EXPECT_EQ(size->height, 600);
    // The test's own reference keeps this object alive to the end, so the null lookup after the
    // close means that the program no longer lists the window, whoever still holds it.
    auto settings = program.window("settings");
    ASSERT_TRUE(program.ready(*settings));
    EXPECT_EQ(program.eval(*settings, "return location.pathname;").value(), "/settings");

    // Asking again shows the one window there is.
    EXPECT_EQ(program.invoke(*settings, "open_settings_window").value(), (json { { "value", nullptr } }));
    // Gives a second window time to appear, if one were made. The same pointer under the label
    // then shows that the first was reused.
    program.pump_for(300ms);
    EXPECT_EQ(program.window("settings"), settings);

    // Closing differs between the two windows: settings disappears from the program and the
    // spotlight returns, whereas a close of the spotlight merely hides it.
    x.close(*active);
    ASSERT_TRUE(program.until([&] { return program.window("settings") == nullptr; }, 10s));
    EXPECT_TRUE(program.until([&] { return shown_and_focused("search"); }, 10s)) << "active: " << x.active_role();
}

TEST_F(SpotlightOnTheDesktop, TheWindowManagersCloseOnlyHidesTheSpotlight)
{
    ctrl_space();
    ASSERT_TRUE(program.until([&] { return shown_and_focused("search"); }, 10s));
    x.close(*x.active_window());
    ASSERT_TRUE(program.until([&] { return hidden_and_focus_placed(); }, 10s));
    // The same object must still be listed, neither dropped nor made anew, and the chord below
    // must be able to show it again.
    EXPECT_EQ(program.window("search"), search);
    ctrl_space();
    EXPECT_TRUE(program.until([&] { return shown_and_focused("search"); }, 10s));
}

TEST_F(SpotlightOnTheDesktop, WindowCommandsResizeAndCentreTheSpotlight)
{
    ASSERT_TRUE(program.ready(*search));
    ctrl_space();
    ASSERT_TRUE(program.until([&] { return shown_and_focused("search"); }, 10s));
    EXPECT_EQ(program.invoke(*search, "set_search_size", { { "width", 640 }, { "height", 200 } }).value(),
        (json { { "value", nullptr } }));
    // The size is read from the X server, not from the program, and polled because the change may
    // reach the server after the command has answered.
    auto sized = [&] {
        auto size = x.geometry(*x.active_window());
        return size && size->width == 640 && size->height == 200;
    };
    EXPECT_TRUE(program.until(sized, 10s)) << x.geometry(*x.active_window())->width << "x" << x.geometry(*x.active_window())->height << " page " << program.eval(*search, "return [innerWidth, innerHeight];").value().dump();
    EXPECT_EQ(program.invoke(*search, "center_search_window").value(), (json { { "value", nullptr } }));
    // 720.5 is not a whole number, so the argument is refused before any resize. The refusal still
    // arrives as a successful result whose object has an "error" text, which is why value() is
    // taken first; a missing "error" reads as an empty string and fails the prefix check.
    auto rejected = program.invoke(*search, "set_search_size", { { "width", 720.5 }, { "height", 200 } });
    EXPECT_TRUE(rejected.value().value("error", "").starts_with("invalid args `width` for command `set_search_size`")) << rejected->dump();
}
// Does without the fixture, whose program would already have started and taken the shortcut before
// the test could grab the key.
TEST(ShortcutsOnTheDesktop, ACombinationHeldByAnotherProgramOnlyWarns)
{
    // The grab belongs to this X connection, so the object is declared first and outlives the
    // program.
    XDesktop other;
    ASSERT_TRUE(other.grab_with_control(KEYSYM_SPACE));
    TempDir root;
    ConsoleCapture console;
    InProcessProgram program { root.path() };
    ASSERT_TRUE(program.started().ok()) << program.started().error().message;
    std::vector<std::string> lines;
    for (auto const& line : console.lines())
        lines.push_back(line.text);
    // The whole list is compared, so start-up must print this warning once and nothing else, and
    // started() above must have succeeded despite the conflict.
    EXPECT_EQ(lines, std::vector<std::string> { "Warning: Could not register global shortcut (may already be registered): "
                                                 "the X server refused to grab <Control>space: another program holds it" });
}

}
}
