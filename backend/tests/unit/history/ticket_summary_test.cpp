/*
 * Checks the session summary list and the minute formatter, the list against a database file on
 * disk. Sessions are made through the start and log commands, so the list reads what those
 * commands store; SQL then pins the start time or inserts rows the commands would not write. The
 * list comes back newest first, so the sessions within a test get different start times to fix
 * their order.
 */
#include "history/ticket_summary.h"

#include "history/event_commands.h"
#include "history/session_commands.h"
#include "store_fixture.h"

#include <gmock/gmock.h>

namespace kesmor::history {
namespace {

    using kesmor::testing::value_of;
    using nlohmann::json;

    class TicketSummaries : public kesmor::testing::StoreTest {
    protected:
        // A session started at the given time, with its events logged in order.
        std::string session(
            std::int64_t started_at, std::vector<std::tuple<std::string, std::string, std::string>> events)
        {
            auto id = value_of(start_session(m_tickets)).at("id").get<std::string>();
            // The start command is given no time, so the stored row is changed afterwards.
            exec("UPDATE sessions SET started_at = " + std::to_string(started_at) + " WHERE id = '" + id + "'");
            for (auto const& [type, role, content] : events) {
                // An empty role in the test data means no role at all, so the event is logged with
                // nullopt instead of an empty string.
                std::optional<std::string> given_role;
                if (!role.empty())
                    given_role = role;
                value_of(log_event(
                    { .session_id = id, .event_type = type, .role = given_role, .content = content }, m_tickets));
            }
            return id;
        }

        std::vector<std::string> ids(json const& list)
        {
            std::vector<std::string> out;
            for (auto const& summary : list)
                out.push_back(summary.at("id").get<std::string>());
            return out;
        }
    };

    TEST_F(TicketSummaries, SummariseSessionsWithUserMessages)
    {
        std::string long_output;
        for (int i = 0; i < 150; ++i)
            long_output += "aé"; // 300 characters, 450 bytes
        auto full = session(0,
            { { "tool_call", "user", "first user event" }, { "message", "user", "the question" },
                { "completion", "", "an early answer" }, { "completion", "", long_output } });
        // 365 days lead to 1971-01-01, and 3723 seconds are 1 h 2 min 3 s, so the text must read
        // 01:02 with the seconds dropped.
        auto bare = session(86400 * 365 + 3723, { { "message", "user", "only asked" } });

        auto list = value_of(get_tickets_data_summary({}, m_tickets));
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].dump(),
            json({ { "id", bare }, { "created_at", "1971-01-01 01:02" }, { "user_input", "only asked" },
                     { "task_type", nullptr }, { "tags", json::array() }, { "status", nullptr },
                     { "output_summary", nullptr }, { "duration_seconds", nullptr } })
                .dump());
        EXPECT_EQ(list[1]["id"], full);
        EXPECT_EQ(list[1]["created_at"], "1970-01-01 00:00");
        // The first user event counts whatever its type, here the tool call logged before the
        // message.
        EXPECT_EQ(list[1]["user_input"], "first user event");
        // The later completion wins over the early one. 100 pairs of 3 bytes make 200 characters
        // in 300 bytes; a cut after 200 bytes would split an é.
        EXPECT_EQ(list[1]["output_summary"], long_output.substr(0, 300)); // 200 characters
    }

    TEST_F(TicketSummaries, ListOnlyCountedSessionsUpToTheLimit)
    {
        std::vector<std::string> counted;
        for (int i = 0; i < 7; ++i)
            counted.push_back(session(1000 + i, { { "message", "user", "q" + std::to_string(i) } }));
        // This session starts last, so it would head each list below if a user tool call or an
        // assistant message made a session count.
        session(5000, { { "tool_call", "user", "not a message" }, { "message", "assistant", "answer" } });

        auto newest = [&](std::size_t n) { return std::vector<std::string>(counted.rbegin(), counted.rbegin() + n); };
        EXPECT_EQ(ids(value_of(get_tickets_data_summary({}, m_tickets))), newest(5));
        EXPECT_EQ(ids(value_of(get_tickets_data_summary({ 2 }, m_tickets))), newest(2));
        EXPECT_EQ(ids(value_of(get_tickets_data_summary({ 100 }, m_tickets))), newest(7));
    }

    TEST_F(TicketSummaries, SkipRowsThatCannotBeRead)
    {
        auto good = session(10, { { "message", "user", "fine" } });
        // Rows an older or foreign writer may have left: an id that is no text, a
        // start time that is no integer; and a counted session without user event.
        exec("INSERT INTO sessions (id, started_at, user_message_count) VALUES (X'2A', 20, 1)");
        exec("INSERT INTO sessions (id, started_at, user_message_count) VALUES ('text-time', 'soon', 1)");
        exec("INSERT INTO sessions (id, started_at, user_message_count) VALUES ('silent', 5, 1)");

        auto list = value_of(get_tickets_data_summary({}, m_tickets));
        EXPECT_EQ(ids(list), (std::vector<std::string> { good, "silent" }));
        // With no user event to show, the input is empty text and not null, unlike the missing
        // output summary in the first test.
        EXPECT_EQ(list[1]["user_input"], "");
    }

    TEST(FormatUtcMinute, FormatsOrGivesEmptyText)
    {
        EXPECT_EQ(format_utc_minute(0), "1970-01-01 00:00");
        EXPECT_EQ(format_utc_minute(1700000000), "2023-11-14 22:13");
        EXPECT_EQ(format_utc_minute(-60), "1969-12-31 23:59");
        EXPECT_EQ(format_utc_minute(std::numeric_limits<std::int64_t>::max()), "");
    }

}
}
