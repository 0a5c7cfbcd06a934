/*
 * Checks how requests from the pages are admitted, passed on and answered. A request goes through
 * the router to a service, if it is named plugin:service|command, or else to the one command
 * handler, and its Reply carries the answer back. The fixture records both the answers and the
 * calls that arrived, so a test can tell a refusal from a handler that failed. The last tests take
 * Reply and ReplyWatch alone and check that moving, throwing and late rejection still leave
 * exactly one answer.
 */
#include "console_capture.h"
#include "host/bridge_router.h"

#include <gtest/gtest.h>

namespace kesmor::host {
namespace {

using nlohmann::json;

// Answers and arrivals are kept apart because a refused request must give an answer while reaching
// nothing.
struct Outcome {
    std::vector<Reply::Answer> answers;
    std::vector<std::string> reached;
};

// A router with one service "store" and a command handler, each recording
// the calls that reach it and resolving them.
struct Fixture {
    BridgeRouter router;
    Outcome outcome;

    // The handlers capture this, so a fixture has to stay where it was built. Without grants no
    // check is installed at all, which differs from a check that refuses.
    explicit Fixture(bool grants = true)
    {
        (void)router.add_service("store", [this](ServiceCall call, Reply reply) {
            outcome.reached.push_back("service " + call.service + " " + call.command + " from " + call.caller.window);
            reply.resolve(true);
        });
        router.set_command_handler([this](Request request, Reply reply) {
            outcome.reached.push_back("command " + request.command);
            if (request.command == "throws")
                throw std::runtime_error("broken body");
            // Returning here destroys the reply unanswered, which must itself produce an error
            // answer.
            if (request.command == "drops")
                return;
            reply.resolve(request.args);
        });
        if (grants)
            router.set_grant_check([](std::string_view command, Caller const&) -> Result<void> {
                // The service "other" is granted but never added, so that a missing service can be
                // told from a missing grant.
                if (command == "plugin:store|load" || command == "plugin:other|load")
                    return {};
                return Error { std::string("Command ") + std::string(command) + " not allowed by ACL" };
            });
    }

    Reply::Answer send(std::string command, Caller caller, json args = json::object())
    {
        // The count is compared right after routing, so the answer has to arrive before route
        // returns; a handler that answers later would fail here.
        auto before = outcome.answers.size();
        router.route({ command, std::move(args), std::move(caller) },
            Reply(command, [this](Reply::Answer answer) { outcome.answers.push_back(std::move(answer)); }));
        EXPECT_EQ(outcome.answers.size(), before + 1) << "exactly one answer for " << command;
        return outcome.answers.empty() ? Reply::Answer {} : outcome.answers.back();
    }
};

// THIRD has the same address as SEARCH and differs only in its window, while FOREIGN has the
// window name of SEARCH but another origin. Each refusal therefore has a single cause.
Caller const SEARCH { "search", "app://localhost/index.html", true };
Caller const SETTINGS { "settings", "app://localhost/settings", true };
Caller const THIRD { "third", "app://localhost/index.html", true };
Caller const FOREIGN { "search", "http://localhost:8080/", false };

struct AdmissionCase {
    std::string_view name;
    std::string command;
    Caller caller;
    std::string error;  // empty when admitted
    std::string reached;
    friend void PrintTo(AdmissionCase const& c, std::ostream* out) { *out << c.name; }
};

class RouterAdmission : public ::testing::TestWithParam<AdmissionCase> {};

TEST_P(RouterAdmission, FollowsOriginWindowAndGrant)
{
    auto const& c = GetParam();
    Fixture fixture;
    auto answer = fixture.send(c.command, c.caller);
    EXPECT_EQ(answer.ok, c.error.empty());
    EXPECT_EQ(answer.error, c.error);
    // An empty expectation means that no handler may have been called, not that one was called
    // with empty text.
    EXPECT_EQ(fixture.outcome.reached, c.reached.empty() ? std::vector<std::string> {} : std::vector { c.reached });
}

// Plain commands depend on window and origin alone; service calls need a grant as well. Malformed
// or differently cased names get the same refusal as ungranted ones, and "not found" appears only
// after the grant has passed.
INSTANTIATE_TEST_SUITE_P(Cases, RouterAdmission, ::testing::Values(
    AdmissionCase { "command_from_search", "get_os_info", SEARCH, "", "command get_os_info" },
    AdmissionCase { "command_from_settings", "get_os_info", SETTINGS, "", "command get_os_info" },
    AdmissionCase { "command_from_a_third_window", "get_os_info", THIRD, "Command get_os_info not allowed by ACL", "" },
    AdmissionCase { "command_from_a_foreign_page", "get_os_info", FOREIGN, "Command get_os_info not allowed by ACL", "" },
    AdmissionCase { "granted_service_call", "plugin:store|load", SETTINGS, "", "service store load from settings" },
    AdmissionCase { "service_call_from_a_foreign_page", "plugin:store|load", FOREIGN, "Command plugin:store|load not allowed by ACL", "" },
    AdmissionCase { "ungranted_service_call", "plugin:store|save", SEARCH, "Command plugin:store|save not allowed by ACL", "" },
    AdmissionCase { "case_changed_service", "plugin:Store|load", SEARCH, "Command plugin:Store|load not allowed by ACL", "" },
    AdmissionCase { "no_bar", "plugin:store", SEARCH, "Command plugin:store not allowed by ACL", "" },
    AdmissionCase { "two_bars", "plugin:store|load|x", SEARCH, "Command plugin:store|load|x not allowed by ACL", "" },
    AdmissionCase { "granted_but_no_such_service", "plugin:other|load", SEARCH, "Command plugin:other|load not found", "" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(BridgeRouter, RefusesEveryServiceCallUntilAGrantCheckIsInstalled)
{
    Fixture fixture(false);
    EXPECT_EQ(fixture.send("plugin:store|load", SEARCH).error, "Command plugin:store|load not allowed by ACL");
    // Commands without the plugin prefix do not go through the grant check, so this one is still
    // answered.
    EXPECT_TRUE(fixture.send("echo", SEARCH).ok);
}

TEST(BridgeRouter, AnswersEveryRequestOnceWhateverTheHandlerDoes)
{
    // The capture has to exist before the handler throws, or the panic line would not be recorded.
    testing::ConsoleCapture console;
    Fixture fixture;
    auto thrown = fixture.send("throws", SEARCH);
    EXPECT_EQ(thrown.error, "internal error in command throws: broken body");
    auto panics = console.texts(console::Stream::Err);
    ASSERT_EQ(panics.size(), 1u);
    EXPECT_TRUE(panics[0].starts_with("[PANIC] ")) << panics[0];
    EXPECT_NE(panics[0].find("internal error in command throws: broken body"), std::string::npos);

    EXPECT_EQ(fixture.send("drops", SEARCH).error, "internal error in command drops: the request was dropped unanswered");
    EXPECT_EQ(fixture.send("echo", SEARCH, { { "a", 1 } }).value, json({ { "a", 1 } }));
}

TEST(BridgeRouter, WithoutACommandHandlerNamesAreNotFound)
{
    BridgeRouter router;
    std::string error;
    router.route({ "get_os_info", json::object(), SEARCH }, Reply("get_os_info", [&](Reply::Answer a) { error = a.error; }));
    EXPECT_EQ(error, "Command get_os_info not found");
}

// A second service of the same name and an empty name are both refused, and the first registration
// stays in place.
TEST(BridgeRouter, ServiceNamesAreUnique)
{
    BridgeRouter router;
    EXPECT_TRUE(router.add_service("store", [](ServiceCall, Reply) {}).ok());
    EXPECT_FALSE(router.add_service("store", [](ServiceCall, Reply) {}).ok());
    EXPECT_FALSE(router.add_service("", [](ServiceCall, Reply) {}).ok());
    EXPECT_TRUE(router.has_service("store"));
}

TEST(Reply, AReplyMovedIntoAThrowingHandlerCarriesTheErrorOfTheCatch)
{
    std::vector<Reply::Answer> answers;
    Reply reply("work", [&](Reply::Answer a) { answers.push_back(std::move(a)); });
    // The watch is taken before the move because the reply then belongs to the handler's
    // parameter, which is gone by the time the catch runs. Its destruction must not put the
    // "dropped unanswered" text in place of the real error.
    ReplyWatch watch(reply);
    try {
        [](Reply) { throw std::runtime_error("bad"); }(std::move(reply));
    } catch (...) {
        // The error text includes "bad" although only the command name is passed: it is read from
        // the exception in flight, so the call belongs inside the catch.
        watch.reject_if_unanswered(internal_error_text("work"));
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].error, "internal error in command work: bad");
}

TEST(Reply, AMovedReplyAnswersOnceFromItsLastOwner)
{
    std::vector<Reply::Answer> answers;
    {
        Reply first("a", [&](Reply::Answer x) { answers.push_back(std::move(x)); });
        Reply second = std::move(first);
        second.resolve(42);
        ReplyWatch late(second);
        // The reply is already resolved, so this changes nothing. The end of the block then
        // destroys both replies, and neither may add a second answer.
        late.reject_if_unanswered("too late");
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].ok);
    EXPECT_EQ(answers[0].value, 42);
}

}
}
