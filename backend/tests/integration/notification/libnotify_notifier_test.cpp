/*
 * Sends notifications through the real notifier and checks the call that a recording server on a
 * private session bus has logged. The bus serves the whole suite, while each test starts the
 * server itself with the capabilities it needs; before that, sending must fail. Expected texts are
 * searched for with their quotes, so a match covers the whole argument.
 */
#include "platform/notifier.h"
#include "platform/system_platform.h"

#include "../../unit/tools/native_tool_fixture.h"
#include "notification_server.h"

#include <gtest/gtest.h>

namespace kesmor::platform {
namespace {

TEST_F(NotificationServer, ReceivesTheTitleAsItIsAndTheBodyEscapedForMarkup)
{
    // With body-markup announced, the body must arrive escaped, <b> as &lt;b&gt;, while the title
    // keeps its & and < unchanged.
    start_server("body body-markup");
    auto notifier = make_notifier("Kesmor");
    auto shown = notifier->show({ "Tom & Jerry <3", "Use <b>bold</b> & \"quotes\"" });
    ASSERT_TRUE(shown.ok()) << shown.error().message;
    auto call = notify_call();
    EXPECT_NE(call.find("\"Kesmor\""), std::string::npos) << call;
    EXPECT_NE(call.find("\"Tom & Jerry <3\""), std::string::npos) << call;
    EXPECT_NE(call.find("\"Use &lt;b&gt;bold&lt;/b&gt; &amp; &quot;quotes&quot;\""), std::string::npos) << call;
}

TEST_F(NotificationServer, SendsTheBodyAsItIsToAServerWithoutMarkup)
{
    start_server("body");
    auto notifier = make_notifier("Kesmor");
    // The byte ff is never valid in UTF-8 and must arrive as ef bf bd, the replacement character.
    // The space after each escape matters: a c right behind it would be read as another hex digit.
    auto shown = notifier->show({ "Resposta pronta", "a < b & \xff c" });
    ASSERT_TRUE(shown.ok()) << shown.error().message;
    auto call = notify_call();
    EXPECT_NE(call.find("\"Resposta pronta\""), std::string::npos) << call;
    EXPECT_NE(call.find("\"a < b & \xef\xbf\xbd c\""), std::string::npos) << "invalid UTF-8 is replaced: " << call;
}

TEST_F(NotificationServer, FailsWithTheBusTextWhenNoServerRuns)
{
    auto notifier = make_notifier("Kesmor");
    auto shown = notifier->show({ "title", "body" });
    ASSERT_FALSE(shown.ok());
    EXPECT_TRUE(shown.error().message.starts_with("GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown"))
        << shown.error().message;
}

TEST_F(NotificationServer, TheNotificationToolShowsItsTextsOrSaysWhyNot)
{
    auto notifier = make_notifier("Kesmor");
    tools::testing::NativeToolFixture tools;
    // The context holds a plain pointer, so the notifier is declared first and outlives the tools.
    tools.context.notifier = notifier.get();
    // rfind() from position 0 can match only at the start, so a result of 0 means the answer
    // begins with this text.
    EXPECT_EQ(tools.answer("send_notification", { { "title", "x" }, { "body", "y" } })
                  .rfind("Failed to send notification: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown", 0),
        0u)
        << "no server runs yet";

    // The same notifier is used again, so its earlier failure must not keep it from reaching a
    // server that starts later.
    start_server("body");
    EXPECT_EQ(tools.answer("send_notification", { { "title", "Relatório" }, { "body", "pronto" } }),
        "**🔔 Notificação enviada:**\n- **Título:** Relatório\n- **Mensagem:** pronto");
    auto call = notify_call();
    EXPECT_NE(call.find("\"Relatório\""), std::string::npos) << call;
    EXPECT_NE(call.find("\"pronto\""), std::string::npos) << call;
}

}
}
