/*
 * Calls the event, app and updater commands directly and compares their JSON answers and error
 * texts. The bus gets a delivery callback that does nothing, so the tests look only at who listens
 * and what is answered. The last argument of call_event_command is the label of the calling
 * window, and listen and unlisten act for that window. App commands answer from the facts passed
 * in, and the updater from a check function passed in.
 */
#include "services/event/event_service.h"

#include "services/app/app_service.h"
#include "services/updater/updater_service.h"

#include "host/event_bus.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kesmor::host {
namespace {

using nlohmann::json;

// Deliveries need the GTK loop (the integration tests follow them to the
// pages); here the bus's listeners and the answers are what counts.
TEST(EventService, ListensForTheCallersOwnWindow)
{
    EventBus events([](auto const&, auto const&, auto const&) {});
    ASSERT_TRUE(call_event_command(events, "listen", { { "event", "settings-updated" } }, "settings").ok());
    EXPECT_TRUE(events.listens("settings", "settings-updated"));
    // Only the caller's label was registered, so another window does not hear the same event.
    EXPECT_FALSE(events.listens("search", "settings-updated"));
    ASSERT_TRUE(call_event_command(events, "unlisten", { { "event", "settings-updated" } }, "settings").ok());
    EXPECT_FALSE(events.listens("settings", "settings-updated"));
}

struct EventCase {
    char const* name;
    std::string command;
    // A braced list of pairs that each start with a string becomes a JSON object: { { "event", "x"
    // } } is {"event": "x"}.
    json args;
    std::string error;  // empty when it succeeds
    friend void PrintTo(EventCase const& c, std::ostream* out) { *out << c.name; }
};

class EventServiceCases : public ::testing::TestWithParam<EventCase> { };

TEST_P(EventServiceCases, AnswerOrRefuse)
{
    // Each case gets a new bus, so a listener added by one case cannot affect another.
    EventBus events([](auto const&, auto const&, auto const&) {});
    auto const& c = GetParam();
    auto answer = call_event_command(events, c.command, c.args, "search");
    if (c.error.empty()) {
        ASSERT_TRUE(answer.ok()) << answer.error().message;
        // This compares with JSON null, which is what these commands answer when they succeed.
        EXPECT_EQ(answer.value(), nullptr);
    } else {
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().message, c.error);
    }
}

// A payload may be left out, but a target may not. An empty target and a missing one fail with
// different texts: the first is a string that names no window, the second is an absent key. In "a
// b" it is the blank that is refused. The command name is given without its prefix, yet the error
// for an unknown one spells it in full, as plugin:event|once.
INSTANTIATE_TEST_SUITE_P(Cases, EventServiceCases, ::testing::Values(
    EventCase { "emit_with_payload", "emit", { { "event", "hook_result" }, { "payload", { { "ok", true } } } }, "" },
    EventCase { "emit_without_payload", "emit", { { "event", "settings-updated" } }, "" },
    EventCase { "emit_to_a_window", "emit_to", { { "target", "settings" }, { "event", "x" }, { "payload", 1 } }, "" },
    EventCase { "emit_to_nobody", "emit_to", { { "target", "" }, { "event", "x" } }, "an event target needs a window label" },
    EventCase { "emit_to_without_target", "emit_to", { { "event", "x" } },
        "invalid args `target` for command `emit_to`: command emit_to missing required key target" },
    EventCase { "listen_to_a_bad_name", "listen", { { "event", "a b" } },
        "invalid event name `a b`: only letters, digits, '-', '/', ':' and '_' are allowed" },
    EventCase { "event_not_a_string", "emit", { { "event", 5 } },
        "invalid args `event` for command `emit`: expected a string" },
    EventCase { "unknown_command", "once", { { "event", "x" } }, "Command plugin:event|once not found" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(AppAndUpdaterServices, TellTheProgramsFactsAndNeverClaimAnUpdateCheck)
{
    AppFacts facts { "Kesmor", "0.1.0", "com.kesmor.desktop", "0.1.0" };
    EXPECT_EQ(call_app_command(facts, "name").value(), "Kesmor");
    EXPECT_EQ(call_app_command(facts, "version").value(), "0.1.0");
    EXPECT_EQ(call_app_command(facts, "identifier").value(), "com.kesmor.desktop");
    EXPECT_EQ(call_app_command(facts, "shell_version").value(), "0.1.0");
    // The empty second argument means there is no check to run, so the command fails with the
    // fixed text and does not answer that no update was found.
    auto check = call_updater_command("check", {});
    ASSERT_FALSE(check.ok());
    EXPECT_EQ(check.error().message, UPDATE_CHECK_NOT_BUILT);
}

TEST(AppAndUpdaterServices, AnswerTheCheckOfTheApplicationBothWays)
{
    // The command hands on the result of the check as it is: the value here, and below the error
    // text with nothing put in front of it.
    auto newer = call_updater_command("check", [] { return Result<nlohmann::json>(nlohmann::json { { "version", "0.2.0" } }); });
    ASSERT_TRUE(newer.ok());
    EXPECT_EQ(newer.value(), (nlohmann::json { { "version", "0.2.0" } }));
    auto failed = call_updater_command("check", [] { return Result<nlohmann::json>(Error { "unreachable" }); });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "unreachable");
}

}
}
