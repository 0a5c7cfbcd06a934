/*
 * Runs the system commands in two ways: directly as functions, and by name through a
 * CommandDispatcher whose context carries the same parts. Fakes supply the window title, the
 * monitors, the image and the notifier, and the tests compare the JSON or the error text that
 * comes back. The contexts refer to the fakes and do not copy them, so a test can set a field of a
 * fake at any time before the call it should affect.
 */
#include "commands/system/system_commands.h"

#include "../../bridge/bridge_test_support.h"
#include "commands/system/foreground_window_title.h"
#include "console_capture.h"
#include "fake_active_window.h"
#include "fake_notifier.h"
#include "fake_screen_capture.h"
#include "png_data_url.h"

#include <gtest/gtest.h>

namespace kesmor::commands::system {
namespace {

using json = nlohmann::json;
using platform::Monitor;
using platform::RgbaImage;

class SystemCommandsTest : public ::testing::Test {
protected:
    platform::FakeActiveWindow m_active_window;
    platform::FakeScreenCapture m_screen;
    // Built from the two fakes above, so it must be declared after them.
    SystemContext m_context { m_active_window, m_screen };
};

TEST_F(SystemCommandsTest, OsInfoNamesLinux)
{
    auto answer = get_os_info();
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer->dump(), R"({"os":"linux"})");
}

TEST_F(SystemCommandsTest, JsErrorWithLineBreaksIsOneConsoleLine)
{
    testing::ConsoleCapture console;
    // The message holds a line feed, a carriage return with a line feed, and an escape byte that
    // would colour a terminal. Each is written out as visible characters, so one error cannot look
    // like several lines or change the console.
    auto answer = log_js_error({ "TypeError: x is undefined\n    at f (app.js:3:7)\r\n\x1b[31mred" });
    ASSERT_TRUE(answer.ok());
    EXPECT_TRUE(answer->is_null());
    auto lines = console.texts(console::Stream::Err);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[JS ERROR] TypeError: x is undefined\\n    at f (app.js:3:7)\\r\\n\\x1b[31mred");
}

TEST_F(SystemCommandsTest, ActiveWindowAnswersTheTitle)
{
    m_active_window.title = std::string("Relatório — 東京.odt");
    auto answer = get_active_window(m_context);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer->dump(), R"({"active":true,"title":"Relatório — 東京.odt"})");

    // An empty title is still an active window: the answer keeps active as true and does not turn
    // into an error.
    m_active_window.title = std::string();
    EXPECT_EQ(get_active_window(m_context)->dump(), R"({"active":true,"title":""})");
}

TEST_F(SystemCommandsTest, ActiveWindowReportsAnUnreachableDisplayInItsAnswer)
{
    // An unreachable display does not reject the command. The answer is a success whose JSON holds
    // only an error key, so a caller has to look for that key.
    m_active_window.title = Error { "cannot connect to the X display \":9\"" };
    auto answer = get_active_window(m_context);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer.value(), json({ { "error", "Failed: cannot connect to the X display \":9\"" } }));
    // The plain title function has no place for an error and gives an empty text for the same
    // failure.
    EXPECT_EQ(get_foreground_window_title(m_active_window), "");
}

RgbaImage three_by_two()
{
    // Rows from the top: red, green, blue / white, black, a mixed grey.
    return { 3, 2, { 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255, 18, 52, 86, 255 } };
}

TEST_F(SystemCommandsTest, ScreenshotIsAPngDataUrlOfTheFirstMonitor)
{
    // The first monitor listed is not the one at the origin, so the check on x below tells "first
    // in the list" apart from "at 0, 0".
    m_screen.listed = std::vector<Monitor> { { 1920, 0, 3, 2 }, { 0, 0, 1920, 1080 } };
    m_screen.image = three_by_two();
    auto answer = capture_screenshot(m_context);
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    // Has to stop the test when nothing was captured, since the next line reads the optional.
    ASSERT_TRUE(m_screen.captured);
    EXPECT_EQ(m_screen.captured->x, 1920);

    auto image = testing::decode_png_data_url(answer->get<std::string>());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->height, 2);
    // The file keeps the alpha channel, and the next check shows that every pixel survives
    // encoding and decoding unchanged.
    EXPECT_EQ(image->channels_in_file, 4);
    EXPECT_EQ(image->rgba, three_by_two().pixels);
}

// Both steps are given as a Result, so a case can let either the listing or the capture fail and
// leave the other in order.
struct ScreenshotFailure {
    char const* name;
    Result<std::vector<Monitor>> listed;
    Result<RgbaImage> image;
    char const* rejection;
    friend void PrintTo(ScreenshotFailure const& c, std::ostream* out) { *out << c.name; }
};

class ScreenshotFailures : public ::testing::TestWithParam<ScreenshotFailure> {};

TEST_P(ScreenshotFailures, RejectWithTheStepThatFailed)
{
    auto const& c = GetParam();
    platform::FakeActiveWindow active_window;
    platform::FakeScreenCapture screen;
    screen.listed = c.listed;
    screen.image = c.image;
    SystemContext context { active_window, screen };
    auto answer = capture_screenshot(context);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message, c.rejection);
}

std::vector<Monitor> const ONE_MONITOR { { 0, 0, 3, 2 } };

// The cases follow the steps of a capture: list the monitors, pick one, capture, encode. The
// prefix of the message tells which step failed. For short_pixels an image of 3 by 2 needs 3 * 2 *
// 4 = 24 bytes and gets 20.
INSTANTIATE_TEST_SUITE_P(Cases, ScreenshotFailures,
    ::testing::Values(
        ScreenshotFailure { "monitors_unknown", Error { "the X server cannot be reached" }, RgbaImage(),
            "Failed to get monitors: the X server cannot be reached" },
        ScreenshotFailure { "no_monitor", std::vector<Monitor>(), three_by_two(), "No monitor found" },
        ScreenshotFailure { "monitor_gone", ONE_MONITOR, Error { "X error 8 (BadMatch) on request 73" },
            "Failed to capture: X error 8 (BadMatch) on request 73" },
        ScreenshotFailure { "empty_image", ONE_MONITOR, RgbaImage { 0, 0, {} },
            "Failed to encode image: an image of 0 by 0 pixels has nothing to encode" },
        ScreenshotFailure { "short_pixels", ONE_MONITOR, RgbaImage { 3, 2, std::vector<std::uint8_t>(20) },
            "Failed to encode image: 20 bytes of pixels do not fill an image of 3 by 2 pixels" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(SystemCommandsTest, PermissionStubsOfMacos)
{
    // The three functions share one signature, so pointers to them fit in one list. They reject,
    // while the permission check after the loop succeeds with true.
    for (auto* command : { &open_accessibility_settings, &open_automation_settings, &open_screen_recording_settings }) {
        auto answer = (*command)();
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().message, "Settings only supported on macOS");
    }
    auto permission = check_accessibility_permission();
    ASSERT_TRUE(permission.ok());
    EXPECT_EQ(permission.value(), json(true));
}

TEST_F(SystemCommandsTest, NotificationIsShownOrRejectedWithTheReason)
{
    platform::FakeNotifier notifier;
    bridge::testing::FakeContext parts;
    auto with_notifier = parts.context();
    // The notifier has to be in the context before the dispatcher is built from it.
    with_notifier.notifier = &notifier;
    bridge::CommandDispatcher dispatcher(with_notifier);

    // The markup characters must reach the notifier exactly as sent, neither removed nor escaped.
    auto shown = bridge::testing::call(dispatcher, "send_notification", R"({"title": "Pronto", "body": "<b>5 & 6</b>"})");
    ASSERT_TRUE(shown.value) << shown.error;
    EXPECT_TRUE(shown.value->is_null());
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown[0].title, "Pronto");
    EXPECT_EQ(notifier.shown[0].body, "<b>5 & 6</b>");

    // Set after the dispatcher was built and still in effect, since the context holds a pointer to
    // the notifier. Its text ends up behind a fixed prefix.
    notifier.failure = Error { "no notification server" };
    EXPECT_EQ(bridge::testing::call(dispatcher, "send_notification", R"({"title": "", "body": ""})").error,
        "Failed to send notification: no notification server");
}

// The rows of the command table carry the system context to the bodies.
TEST_F(SystemCommandsTest, TableRowsReachTheBodies)
{
    bridge::testing::FakeContext parts;
    auto with_system = parts.context();
    with_system.system = &m_context;
    bridge::CommandDispatcher dispatcher(with_system);
    m_active_window.title = std::string("Terminal");

    EXPECT_EQ(bridge::testing::call(dispatcher, "get_os_info").value, json({ { "os", "linux" } }));
    EXPECT_EQ(bridge::testing::call(dispatcher, "get_active_window").value, json({ { "active", true }, { "title", "Terminal" } }));
    // The screen fake was left as constructed and lists no monitor, so this error shows that the
    // body itself was reached.
    EXPECT_EQ(bridge::testing::call(dispatcher, "capture_screenshot").error, "No monitor found");
    EXPECT_EQ(bridge::testing::call(dispatcher, "open_automation_settings").error, "Settings only supported on macOS");
    EXPECT_EQ(bridge::testing::call(dispatcher, "check_accessibility_permission").value, json(true));
    {
        // The block limits the capture of the console to this one command.
        testing::ConsoleCapture console;
        auto logged = bridge::testing::call(dispatcher, "log_js_error", R"({"msg": "boom"})");
        ASSERT_TRUE(logged.value);
        EXPECT_TRUE(logged.value->is_null());
        EXPECT_EQ(console.texts(console::Stream::Err), std::vector<std::string> { "[JS ERROR] boom" });
    }

    // This context has no system part. The command is still known by name, so the answer is "not
    // available here" and not "not found".
    bridge::CommandDispatcher without_system(parts.context());
    EXPECT_EQ(bridge::testing::call(without_system, "get_active_window").error, "Command get_active_window is not available here");
}

}
}
