/*
 * Checks the two ways of reaching the program from the desktop, the tray icon and the global
 * shortcuts, against fakes of both. Each test passes the actions of a Recorder to show_tray or
 * register_shortcuts, then plays the user by picking menu items or pressing keys. The recorded
 * strings show which action ran, in what order and with which timestamp. A tray failure is
 * returned to the caller, while a refused shortcut is only reported on the console.
 */
#include "spotlight/desktop_controls.h"

#include "console_capture.h"
#include "fake_global_shortcuts.h"
#include "fake_tray.h"

#include <gtest/gtest.h>

namespace kesmor::spotlight {
namespace {

// Records which action ran, with the timestamp the toggle got.
struct Recorder {
    std::vector<std::string> calls;

    // The lambdas keep a pointer to this Recorder, so it must stay alive and in place for as long
    // as an action may run.
    DesktopActions actions()
    {
        return { .toggle_spotlight = [this](std::uint32_t time) { calls.push_back("toggle " + std::to_string(time)); },
            .toggle_meeting = [this] { calls.push_back("meeting"); },
            .check_for_updates = [this] { calls.push_back("check"); },
            .quit = [this] { calls.push_back("quit"); } };
    }
};

platform::TraySpec icon()
{
    platform::TraySpec spec;
    spec.id = "com.kesmor.test";
    // Sixteen pixels of four bytes each, 64 in all, which has to agree with the width and height
    // set next.
    spec.icon_rgba.assign(4 * 4 * 4, 0xff);
    spec.icon_width = spec.icon_height = 4;
    return spec;
}

TEST(DesktopControls, TheTrayMenuOffersSearchUpdateAndQuitInThatOrder)
{
    platform::FakeTray tray;
    Recorder recorder;
    ASSERT_TRUE(show_tray(tray, icon(), recorder.actions()).ok());
    ASSERT_TRUE(tray.shown);
    // Comparing a vector of pairs checks the order and the number of items as well as their texts.
    std::vector<std::pair<std::string, std::string>> menu;
    for (auto const& item : tray.shown->menu)
        menu.emplace_back(item.id, item.caption);
    EXPECT_EQ(menu, (std::vector<std::pair<std::string, std::string>> {
                        { "search", "Pesquisar" }, { "check_update", "Verificar Atualizações" }, { "quit", "Sair" } }));
    EXPECT_EQ(tray.shown->id, "com.kesmor.test");
    EXPECT_EQ(tray.shown->icon_width, 4);
}

TEST(DesktopControls, EachTrayPickSetsOffItsAction)
{
    platform::FakeTray tray;
    Recorder recorder;
    ASSERT_TRUE(show_tray(tray, icon(), recorder.actions()).ok());
    tray.pick("search", 11);
    // A middle click on the icon does the same as the search item and passes on its own timestamp,
    // here 12.
    tray.middle_click(12);
    tray.pick("check_update");
    tray.pick("quit");
    // An unknown id must be ignored; the list below still has just four entries.
    tray.pick("no_such_item");
    EXPECT_EQ(recorder.calls, (std::vector<std::string> { "toggle 11", "toggle 12", "check", "quit" }));
}

TEST(DesktopControls, ATrayThatCannotBeMadeFailsTheSetup)
{
    platform::FakeTray tray;
    // The fake refuses to show the tray with this error, and its message must reach the caller
    // unchanged.
    tray.failure = Error { "no icon" };
    Recorder recorder;
    auto shown = show_tray(tray, icon(), recorder.actions());
    ASSERT_FALSE(shown.ok());
    EXPECT_EQ(shown.error().message, "no icon");
}

TEST(DesktopControls, CtrlSpaceTogglesWithItsTimestampAndCtrlMTogglesTheMeeting)
{
    platform::FakeGlobalShortcuts shortcuts;
    Recorder recorder;
    kesmor::testing::ConsoleCapture console;
    register_shortcuts(shortcuts, recorder.actions());
    // Successful registration prints nothing, so a line on the console can be taken as a refusal.
    EXPECT_TRUE(console.lines().empty());
    EXPECT_TRUE(shortcuts.press("<Control>space", 99));
    EXPECT_TRUE(shortcuts.press("<Control>m"));
    EXPECT_EQ(recorder.calls, (std::vector<std::string> { "toggle 99", "meeting" }));
}

struct RefusalCase {
    std::string_view name;
    std::string refused;
    std::string still_grabbed;
    std::string warning;
    friend void PrintTo(RefusalCase const& c, std::ostream* out) { *out << c.name; }
};

class ShortcutRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ShortcutRefusals, OnlyWarnAndLeaveTheOtherShortcutWorking)
{
    auto const& c = GetParam();
    platform::FakeGlobalShortcuts shortcuts;
    // The reason given here ends up after the colon of the expected warning.
    shortcuts.refused[c.refused] = "another program holds it";
    Recorder recorder;
    kesmor::testing::ConsoleCapture console;
    register_shortcuts(shortcuts, recorder.actions());
    // A single line shows that the other shortcut was registered without complaint.
    ASSERT_EQ(console.lines().size(), 1u);
    EXPECT_EQ(console.lines()[0].stream, console::Stream::Err);
    EXPECT_EQ(console.lines()[0].text, c.warning);
    EXPECT_FALSE(shortcuts.press(c.refused));
    EXPECT_TRUE(shortcuts.press(c.still_grabbed));
}

// Each shortcut is refused once, so neither refusal, whichever is registered first, may stop the
// other from being grabbed. The two warnings are worded differently.
INSTANTIATE_TEST_SUITE_P(Cases, ShortcutRefusals,
    ::testing::Values(RefusalCase { "ctrl_space", "<Control>space", "<Control>m",
                          "Warning: Could not register global shortcut (may already be registered): another program holds it" },
        RefusalCase { "ctrl_m", "<Control>m", "<Control>space", "Warning: Could not register Ctrl+M shortcut: another program holds it" }),
    [](auto const& info) { return std::string(info.param.name); });

}
}
