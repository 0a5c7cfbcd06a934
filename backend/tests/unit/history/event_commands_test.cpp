/*
 * Exercises the event commands against the store that the StoreTest fixture provides: logging,
 * reading back, searching and marking events with feedback. Events supplies helpers that start a
 * session and log into it, and the parameterized fixtures build on it for message counters and
 * search. A session has to be started before anything can be logged to it. Where order matters,
 * the tests rewrite timestamps through SQL, because the clock counts whole seconds and events
 * logged in a row usually share one.
 */
#include "history/event_commands.h"

#include "history/record_values.h"
#include "history/session_commands.h"
#include "store_fixture.h"

#include <gmock/gmock.h>

namespace kesmor::history {
namespace {

    using kesmor::testing::value_of;
    using nlohmann::json;

    // The helpers unwrap each result with value_of, so the tests can work with plain ids and
    // contents. Tests that expect a refusal call the command directly.
    class Events : public kesmor::testing::StoreTest {
    protected:
        std::string start() { return value_of(start_session(m_tickets)).at("id").get<std::string>(); }

        // Returns the new event's id, which the tests need to address the event later, for
        // feedback or in SQL.
        std::string log(LogEventArgs const& args) { return value_of(log_event(args, m_tickets)).get<std::string>(); }

        std::string log(std::string const& session, std::string const& content)
        {
            return log({ .session_id = session, .event_type = "message", .role = "user", .content = content });
        }

        // Reduces events to their contents in the order received, so one comparison checks both
        // the selection and the order.
        std::vector<std::string> contents(json const& events)
        {
            std::vector<std::string> out;
            for (auto const& event : events)
                out.push_back(event.at("content").get<std::string>());
            return out;
        }
    };

    TEST_F(Events, LogAndReadBackInLoggingOrder)
    {
        auto session = start();
        // Taken before logging, to serve as a lower bound for the stored timestamp, whose exact
        // value the test cannot know.
        auto before = unix_now();
        // Content with outer blanks, metadata with its own spacing and a parent id that names no
        // event must all come back unchanged; none of them is parsed or checked.
        auto first = log({ .session_id = session,
            .event_type = "tool_call",
            .role = std::nullopt,
            .content = "  kept as given\n",
            .metadata = R"({"tool": "read_file", "n": 1})",
            .parent_event_id = "not-interpreted" });
        auto second = log(session, "second");
        auto third = log(session, "third");
        // An event in a second session, which must not show up when the first one is read.
        log(start(), "another session");

        auto events = value_of(get_session_events({ session }, m_tickets));
        ASSERT_EQ(events.size(), 3u);
        auto const& event = events[0];
        // Comparing the dumped text is stricter than comparing json values, which treat 1 and 1.0
        // as equal. Keys are sorted in both, so the order written here does not matter. The
        // timestamp is taken from the event itself and checked separately below.
        EXPECT_EQ(event.dump(),
            json({ { "id", first }, { "session_id", session }, { "event_type", "tool_call" }, { "role", nullptr },
                     { "content", "  kept as given\n" }, { "metadata", R"({"tool": "read_file", "n": 1})" },
                     { "timestamp", event["timestamp"] }, { "parent_event_id", "not-interpreted" },
                     { "feedback", nullptr } })
                .dump());
        EXPECT_GE(event["timestamp"].get<std::int64_t>(), before);
        // Events of one second keep the order they were logged in.
        EXPECT_EQ(events[1]["id"], second);
        EXPECT_EQ(events[2]["id"], third);

        // Older events first even when logged later.
        exec("UPDATE agent_events SET timestamp = 1 WHERE id = '" + third + "'");
        EXPECT_THAT(contents(value_of(get_session_events({ session }, m_tickets))),
            ::testing::ElementsAre("third", "  kept as given\n", "second"));

        // Reading an unknown session gives an empty list, while logging to one is an error.
        EXPECT_EQ(value_of(get_session_events({ "no-such-session" }, m_tickets)), json::array());
    }

    TEST_F(Events, AnEventOfAMissingSessionIsRefusedAndNothingStored)
    {
        auto refused = log_event(
            { .session_id = "never-started", .event_type = "message", .role = "user", .content = "x" }, m_tickets);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message, "Session not found: never-started");
        // The count is compared as a string because scalar returns the value as text.
        EXPECT_EQ(scalar("SELECT count(*) FROM agent_events"), "0");
    }

    // One event's type and role, with the user and agent counts its session should show after it
    // is logged.
    struct CounterCase {
        char const* name;
        std::string event_type;
        std::optional<std::string> role;
        int user;
        int agent;
        // GoogleTest finds this friend through argument-dependent lookup and prints the case name
        // on failure instead of the raw bytes of the struct.
        friend void PrintTo(CounterCase const& c, std::ostream* out) { *out << c.name; }
    };

    // Combines the Events helpers with GetParam; WithParamInterface adds the parameter without
    // bringing in a second test base class.
    class Counters : public Events, public ::testing::WithParamInterface<CounterCase> { };

    TEST_P(Counters, CountOnlyUserAndAssistantMessages)
    {
        auto const& c = GetParam();
        auto session = start();
        log({ .session_id = session, .event_type = c.event_type, .role = c.role, .content = "x" });
        auto counted = value_of(get_session({ session }, m_tickets));
        EXPECT_EQ(counted.at("user_message_count"), c.user);
        EXPECT_EQ(counted.at("agent_message_count"), c.agent);
    }

    // An event counts only if its type is exactly "message" and its role exactly "user" or
    // "assistant". The match is case-sensitive, so "Message" or "User" leaves both counters at 0,
    // and so does a tool call by the user.
    INSTANTIATE_TEST_SUITE_P(Cases, Counters,
        ::testing::Values(CounterCase { "user_message", "message", "user", 1, 0 },
            CounterCase { "assistant_message", "message", "assistant", 0, 1 },
            CounterCase { "system_message", "message", "system", 0, 0 },
            CounterCase { "message_without_role", "message", std::nullopt, 0, 0 },
            CounterCase { "type_case_differs", "Message", "user", 0, 0 },
            CounterCase { "role_case_differs", "message", "User", 0, 0 },
            CounterCase { "tool_call_of_user", "tool_call", "user", 0, 0 },
            CounterCase { "completion_of_assistant", "completion", "assistant", 0, 0 }),
        [](auto const& info) { return std::string(info.param.name); });

    struct SearchCase {
        char const* name;
        std::string query;
        std::int32_t limit;
        std::vector<std::string> found; // newest first
        friend void PrintTo(SearchCase const& c, std::ostream* out) { *out << c.name; }
    };

    class Search : public Events, public ::testing::WithParamInterface<SearchCase> { };

    TEST_P(Search, MatchesTheQueryLiterallyNewestFirst)
    {
        auto session = start();
        // Oldest first, one second apart.
        std::vector<std::string> texts { "100% sure", "100 percent sure", "snake_case", "snakeXcase", R"(back\slash)",
            "Café Olé", "CAFÉ" };
        for (std::size_t i = 0; i < texts.size(); ++i) {
            auto id = log(session, texts[i]);
            // Gives the seven texts the times 100 to 106. Without this they could share one
            // second, and newest first would depend on how ties are broken.
            exec("UPDATE agent_events SET timestamp = " + std::to_string(100 + i) + " WHERE id = '" + id + "'");
        }
        auto const& c = GetParam();
        EXPECT_EQ(contents(value_of(search_events({ c.query, c.limit }, m_tickets))), c.found);
    }

    // The texts come in pairs that tell literal matching from SQL wildcards: as a pattern, "e_c"
    // would also find "snakeXcase" and "100%" would also find "100 percent sure". Case is ignored
    // for ASCII letters only, so "é" finds "Café Olé" but not "CAFÉ". The empty query matches
    // everything, and limit 3 keeps the three newest, at times 106, 105 and 104.
    INSTANTIATE_TEST_SUITE_P(Cases, Search,
        ::testing::Values(SearchCase { "percent_is_literal", "100%", 10, { "100% sure" } },
            SearchCase { "underscore_is_literal", "e_c", 10, { "snake_case" } },
            SearchCase { "lone_underscore", "_", 10, { "snake_case" } },
            SearchCase { "lone_percent", "%", 10, { "100% sure" } },
            SearchCase { "escape_character_is_literal", R"(\s)", 10, { R"(back\slash)" } },
            SearchCase { "ascii_letters_ignore_case", "SNAKE", 10, { "snakeXcase", "snake_case" } },
            SearchCase { "other_letters_keep_case", "é", 10, { "Café Olé" } },
            SearchCase { "empty_matches_all_up_to_limit", "", 3, { "CAFÉ", "Café Olé", R"(back\slash)" } },
            SearchCase { "the_largest_limit", "sure", 100, { "100 percent sure", "100% sure" } },
            SearchCase { "nothing_found", "absent", 10, {} }),
        [](auto const& info) { return std::string(info.param.name); });

    TEST_F(Events, FeedbackIsSetChangedAndCleared)
    {
        auto session = start();
        auto liked = log(session, "liked");
        auto plain = log(session, "plain");
        // Queries the store anew on every call, so each check sees the state after the latest
        // change.
        auto feedback = [&] { return value_of(get_session_feedback({ session }, m_tickets)); };
        // Both events exist already, yet the list is empty: events without a mark are left out.
        EXPECT_EQ(feedback(), json::array());

        EXPECT_EQ(value_of(set_event_feedback({ liked, "up" }, m_tickets)), nullptr);
        EXPECT_EQ(feedback().dump(), json::array({ { { "feedback", "up" }, { "id", liked } } }).dump());

        EXPECT_EQ(value_of(set_event_feedback({ liked, "down" }, m_tickets)), nullptr);
        EXPECT_EQ(feedback(), json::array({ { { "id", liked }, { "feedback", "down" } } }));
        auto events = value_of(get_session_events({ session }, m_tickets));
        EXPECT_EQ(events[0]["feedback"], "down");
        // Marking one event must not touch its neighbour in the same session.
        EXPECT_EQ(events[1]["feedback"], nullptr);

        // Any text is kept; null clears the mark.
        EXPECT_EQ(value_of(set_event_feedback({ plain, "meh" }, m_tickets)), nullptr);
        EXPECT_EQ(value_of(set_event_feedback({ liked, std::nullopt }, m_tickets)), nullptr);
        // The cleared event disappears from the list instead of staying in it with a null.
        EXPECT_EQ(feedback(), json::array({ { { "id", plain }, { "feedback", "meh" } } }));
        // An unknown event id is accepted silently, in contrast to log_event, which refuses an
        // unknown session.
        EXPECT_EQ(value_of(set_event_feedback({ "no-such-event", "up" }, m_tickets)), nullptr);
    }

}
}
