/*
 * Calls the desktop tools with fakes for the launcher, clipboard and notifier, and checks both the
 * answer text and what reached the fake. Errors are injected at two levels: a fake's failure field
 * makes the part itself fail, and stop_window_system makes the hop to the GTK thread fail before
 * the part is reached. Failures set in a test stay set until it ends, so the order of its steps
 * matters. The last test uses a fixture without the desktop parts.
 */
#include "desktop_tool_fixture.h"

#include "commands/tools/desktop_tools.h"

#include <gtest/gtest.h>

namespace kesmor::tools::testing {
namespace {

using nlohmann::json;

class DesktopToolsTest : public ::testing::Test {
protected:
    // The replacement returns an error without running its task. Nothing puts the working hop
    // back, so call this after the steps that need it.
    void stop_window_system()
    {
        tools.context.run_on_gtk
            = [](std::function<void()> const&) -> Result<void> { return Error { "the window system has stopped" }; };
    }

    DesktopToolFixture tools;
};

TEST_F(DesktopToolsTest, AppLaunchStartsTheNamedApplication)
{
    EXPECT_EQ(tools.answer("app_launch", { { "name", "gedit" } }), "**✅ Aplicativo lançado com sucesso**");
    EXPECT_EQ(tools.launcher.launched, std::vector<std::string> { "gedit" });
    // Called directly to see the tool's JSON result, which answer() turns into text for the user.
    auto raw = app_launch({ { "name", "Text Editor" } }, tools.context);
    EXPECT_EQ(raw.value(), (json { { "message", "Launched: Text Editor" }, { "success", true } }));

    EXPECT_EQ(tools.answer("app_launch", json::object()), "Missing app name");
    tools.launcher.failure = Error { "no application or program is named nothing-here" };
    EXPECT_EQ(tools.answer("app_launch", { { "name", "nothing-here" } }),
        "Failed to launch: no application or program is named nothing-here");
    stop_window_system();
    // The launcher's own failure is still set, yet the hop's error is reported, because the
    // launcher is never asked.
    EXPECT_EQ(tools.answer("app_launch", { { "name", "gedit" } }), "Failed to launch: the window system has stopped");
}

struct ClipboardReadCase {
    std::string_view name;
    // No value means that the clipboard holds no text, which is different from holding an empty
    // one.
    std::optional<std::string> held;
    std::string answer;
    friend void PrintTo(ClipboardReadCase const& c, std::ostream* out) { *out << c.name; }
};

// Takes the parameter through WithParamInterface, since TestWithParam would bring in a second
// ::testing::Test base.
class ClipboardReadTest : public DesktopToolsTest, public ::testing::WithParamInterface<ClipboardReadCase> { };

TEST_P(ClipboardReadTest, ReadsTheTextTrimmed)
{
    tools.clipboard.text = GetParam().held;
    EXPECT_EQ(tools.answer("clipboard_read", json::object()), GetParam().answer);
}

// Text of blanks alone is trimmed to nothing and gets the same answer as a clipboard without text.
INSTANTIATE_TEST_SUITE_P(Cases, ClipboardReadTest,
    ::testing::Values(
        ClipboardReadCase { "text", "It’s done", "**📋 Conteúdo da área de transferência:**\n```\nIt’s done\n```" },
        ClipboardReadCase { "trimmed", "  x \n", "**📋 Conteúdo da área de transferência:**\n```\nx\n```" },
        ClipboardReadCase { "blank", " \n\t", "**📋 Área de transferência vazia**" },
        ClipboardReadCase { "no_text", std::nullopt, "**📋 Área de transferência vazia**" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(DesktopToolsTest, ClipboardWriteReportsWhatHappened)
{
    EXPECT_EQ(
        tools.answer("clipboard_write", { { "text", "It's done" } }), "**✅ Texto copiado para área de transferência**");
    EXPECT_EQ(tools.clipboard.text, "It's done");

    // A number is not converted to text but treated as a missing argument.
    EXPECT_EQ(tools.answer("clipboard_write", { { "text", 3 } }), "Missing text");
    tools.clipboard.failure = Error { "the clipboard could not be taken" };
    EXPECT_EQ(tools.answer("clipboard_write", { { "text", "x" } }), "Failed: the clipboard could not be taken");
    // The text of the first write has to survive both the rejected argument and the failed write.
    EXPECT_EQ(tools.clipboard.text, "It's done");
    stop_window_system();
    EXPECT_EQ(tools.answer("clipboard_read", json::object()), "Failed: the window system has stopped");
}

TEST_F(DesktopToolsTest, SendNotificationShowsBothTexts)
{
    EXPECT_EQ(tools.answer("send_notification", { { "title", "Pronto" }, { "body", "a < b" } }),
        "**🔔 Notificação enviada:**\n- **Título:** Pronto\n- **Mensagem:** a < b");
    // Unlike the other tools' arguments, a missing title or body is no error: both become empty
    // and the notification is still shown.
    EXPECT_EQ(tools.answer("send_notification", json::object()),
        "**🔔 Notificação enviada:**\n- **Título:** \n- **Mensagem:** ");
    ASSERT_EQ(tools.notifier.shown.size(), 2u);
    // The less-than sign must arrive as typed, without escaping.
    EXPECT_EQ(tools.notifier.shown[0].body, "a < b");
    EXPECT_EQ(tools.notifier.shown[1].title, "");

    tools.notifier.failure = Error { "no notification service" };
    EXPECT_EQ(tools.answer("send_notification", { { "title", "x" } }),
        "Failed to send notification: no notification service");
}

TEST_F(DesktopToolsTest, AToolWhosePartIsAbsentSaysSo)
{
    NativeToolFixture bare;
    for (auto tool :
        { "shell_bash", "process_list", "app_launch", "clipboard_read", "send_notification", "run_python" })
        EXPECT_EQ(bare.answer(tool, { { "command", "true" }, { "name", "x" }, { "code", "" } }),
            std::string(tool) + " is not available");
}

}
}
