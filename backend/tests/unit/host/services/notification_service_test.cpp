/*
 * Sends notification commands to a fake notifier that keeps what it was shown, then checks the
 * permission answers, the titles and bodies passed on, and the errors for a missing argument and
 * for a failing notifier.
 */
#include "services/notification/notification_service.h"

#include "fake_notifier.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kesmor::host {
namespace {

using nlohmann::json;

TEST(NotificationService, GrantsPermissionAndShowsThePagesNotifications)
{
    platform::FakeNotifier notifier;
    NotificationService service(notifier);
    auto call = [&](std::string_view command, json const& args) {
        return call_notification_command(service, command, args, "search");
    };
    EXPECT_EQ(call("is_permission_granted", json::object()).value(), json(true));
    EXPECT_EQ(call("request_permission", json::object()).value(), json("granted"));

    ASSERT_TRUE(call("notify", { { "options", { { "title", "Response ready" }, { "body", "<b>done</b>" } } } }).ok());
    // The options object must be there but may be empty: the notification is still shown, with an
    // empty title.
    ASSERT_TRUE(call("notify", { { "options", json::object() } }).ok());
    ASSERT_EQ(notifier.shown.size(), 2u);
    EXPECT_EQ(notifier.shown[0].title, "Response ready");
    EXPECT_EQ(notifier.shown[0].body, "<b>done</b>") << "escaping is the notifier's business";
    EXPECT_EQ(notifier.shown[1].title, "");

    auto missing = call("notify", json::object());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message,
        "invalid args `options` for command `notify`: command notify missing required key options");
    // With failure set, the fake refuses what it is given, and the command must pass that text on
    // unchanged.
    notifier.failure = Error { "The name org.freedesktop.Notifications was not provided by any .service files" };
    auto failed = call("notify", { { "options", { { "title", "x" } } } });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, notifier.failure->message);
}

}
}
