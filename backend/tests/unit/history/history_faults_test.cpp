/*
 * Checks how the history commands behave when something under them goes wrong: a statement failing
 * midway, a missing table, a poisoned lock, or a database file with an older schema. HistoryFaults
 * prepares one session with one event and one memory row, so that each of the three tables has
 * something to lose. The midway failures are provoked with SQLite triggers, and the table contents
 * are compared before and after. The migration test stands apart and builds its own file, first
 * through a bare connection and then through the regular opening function.
 */
#include "history/event_commands.h"
#include "history/session_commands.h"
#include "history/ticket_summary.h"
#include "store_fixture.h"

#include <gmock/gmock.h>

#include <functional>

namespace kesmor::history {
namespace {

    using kesmor::testing::error_of;
    using kesmor::testing::value_of;
    using nlohmann::json;

    class HistoryFaults : public kesmor::testing::StoreTest {
    protected:
        void SetUp() override
        {
            m_session = value_of(start_session(m_tickets)).at("id").get<std::string>();
            value_of(log_event(
                { .session_id = m_session, .event_type = "message", .role = "user", .content = "hi" }, m_tickets));
            // Inserted with SQL directly. The delete commands also clear this table, and the
            // trigger on it can only fire if there is a row to delete.
            exec("INSERT INTO memory_sessions (id, session_id) VALUES ('m', '" + m_session + "')");
        }

        // Every row of the three history tables, to compare before and after.
        std::vector<std::string> rows()
        {
            // The counters are part of the string, so a counter changed by a failed command shows
            // up just like a lost or added row.
            auto all = column("SELECT id || ',' || user_message_count || ',' || agent_message_count FROM sessions");
            for (auto const& sql :
                { "SELECT id || ',' || content FROM agent_events", "SELECT id FROM memory_sessions" })
                for (auto& row : column(sql))
                    all.push_back(row);
            return all;
        }

        std::string m_session;
    };

    // A command together with the trigger that stops it partway. The command receives the session
    // id when it is called, because the session is created only in SetUp.
    struct HalfWayCase {
        char const* name;
        std::string trigger; // makes a later statement of the command fail
        std::function<Result<json>(TicketState&, std::string const&)> command;
        friend void PrintTo(HalfWayCase const& c, std::ostream* out) { *out << c.name; }
    };

    class HalfWay : public HistoryFaults, public ::testing::WithParamInterface<HalfWayCase> { };

    // RAISE(ABORT) undoes just the statement that hit the trigger and leaves an open transaction
    // open. Work done by earlier statements disappears only if the command itself rolls back, and
    // that is what comparing the rows shows. The count of 1 read at the end is the message from
    // SetUp.
    TEST_P(HalfWay, FailureLeavesNothingOfTheCommand)
    {
        // The trigger is created after SetUp has logged its message; earlier, it would have
        // stopped that one too.
        exec(GetParam().trigger);
        auto before = rows();
        EXPECT_EQ(error_of(GetParam().command(m_tickets, m_session)), "refused");
        EXPECT_EQ(rows(), before);
        EXPECT_EQ(integrity(), "ok");
        // The connection stays usable.
        EXPECT_EQ(value_of(get_session({ m_session }, m_tickets)).at("user_message_count"), 1);
    }

    // SQLite triggers run once per affected row, so each case depends on the rows from SetUp. With
    // an empty memory_sessions table, for instance, the last trigger would never fire and
    // delete_all_sessions would succeed.
    INSTANTIATE_TEST_SUITE_P(Cases, HalfWay,
        ::testing::Values(
            HalfWayCase { "log_event_counter_update",
                "CREATE TRIGGER t BEFORE UPDATE OF user_message_count ON sessions BEGIN SELECT RAISE(ABORT, "
                "'refused'); END",
                [](TicketState& state, std::string const& session) {
                    // The type and role must be "message" and "user", since other events do not
                    // raise user_message_count and would not reach the trigger.
                    return log_event(
                        { .session_id = session, .event_type = "message", .role = "user", .content = "lost" }, state);
                } },
            HalfWayCase { "delete_session_last_delete",
                "CREATE TRIGGER t BEFORE DELETE ON sessions BEGIN SELECT RAISE(ABORT, 'refused'); END",
                [](TicketState& state, std::string const& session) { return delete_session({ session }, state); } },
            HalfWayCase { "delete_all_sessions_last_delete",
                "CREATE TRIGGER t BEFORE DELETE ON memory_sessions BEGIN SELECT RAISE(ABORT, 'refused'); END",
                [](TicketState& state, std::string const&) { return delete_all_sessions(state); } }),
        [](auto const& info) { return std::string(info.param.name); });

    TEST_F(HistoryFaults, EngineErrorsAreTheCommandsError)
    {
        // The session itself still exists, so the errors below come from the engine and not from a
        // failed session lookup. Its message is passed on without a prefix.
        exec("DROP TABLE agent_events");
        EXPECT_EQ(error_of(get_session_events({ m_session }, m_tickets)), "no such table: agent_events");
        EXPECT_EQ(error_of(log_event({ .session_id = m_session, .event_type = "message", .content = "x" }, m_tickets)),
            "no such table: agent_events");
    }

    TEST_F(HistoryFaults, PoisonedLockRefusesEveryCommand)
    {
        // An exception that escapes from the locked function reaches the caller and also marks the
        // lock as poisoned. The marking lasts, so every command below meets it.
        EXPECT_THROW(m_database->locked([](db::Connection&) -> Result<void> { throw std::runtime_error("bug"); }),
            std::runtime_error);
        auto const& s = m_session;
        // Wrapping the calls as functions without arguments lets one loop check them all. The
        // event id "e" does not exist, which makes no difference here: the lock refuses before any
        // lookup could answer. A new command that uses the store belongs in this list.
        std::vector<std::function<Result<json>()>> commands {
            [&] { return start_session(m_tickets); },
            [&] { return end_session({ s }, m_tickets); },
            [&] { return get_session({ s }, m_tickets); },
            [&] { return get_all_sessions(m_tickets); },
            [&] {
                return rename_session({ s, "t" }, m_tickets);
            },
            [&] { return delete_session({ s }, m_tickets); },
            [&] { return delete_all_sessions(m_tickets); },
            [&] { return log_event({ .session_id = s, .event_type = "message", .content = "x" }, m_tickets); },
            [&] { return get_session_events({ s }, m_tickets); },
            [&] {
                return search_events({ "x", 5 }, m_tickets);
            },
            [&] {
                return set_event_feedback({ "e", "up" }, m_tickets);
            },
            [&] { return get_session_feedback({ s }, m_tickets); },
            [&] { return get_tickets_data_summary({}, m_tickets); },
        };
        // The index in the message tells which entry failed, since the functions have no names.
        for (std::size_t i = 0; i < commands.size(); ++i)
            EXPECT_EQ(error_of(commands[i]()), "poisoned lock: another task failed inside") << "command " << i;
    }

    // A file written before sessions had titles and events had feedback.
    TEST(OlderSchema, RowsReadCorrectlyAfterTheMigration)
    {
        kesmor::testing::TempDir dir;
        auto file = dir / "quilm.db";
        {
            // The inner block closes this connection before the file is opened again below, so the
            // migration works on a finished file.
            auto old = db::Connection::open(file);
            ASSERT_TRUE(old.ok());
            // Only the base schema is run here, without the steps that open_database_at adds. The
            // inserts accordingly name neither a title nor a feedback column.
            ASSERT_TRUE(old->execute(db::SCHEMA_SQL).ok());
            auto filled = old->execute(
                "INSERT INTO sessions (id, started_at, ended_at, user_message_count, agent_message_count) VALUES"
                " ('s-old', 1600000000, 1600000100, 1, 1);"
                "INSERT INTO agent_events (id, session_id, event_type, role, content, metadata, timestamp,"
                " parent_event_id) VALUES"
                " ('e1', 's-old', 'message', 'user', 'Qual é o plano?', NULL, 1600000001, NULL),"
                " ('e2', 's-old', 'message', 'assistant', 'Este.', '{\"tokens\":3}', 1600000002, 'e1'),"
                " ('e3', 's-old', 'completion', NULL, 'Feito.', NULL, 1600000003, NULL);");
            ASSERT_TRUE(filled.ok()) << filled.error().message;
        }
        // Opening the file this way is what brings the older tables up to date; the commands
        // afterwards rely on the added columns.
        auto opened = db::open_database_at(file);
        ASSERT_TRUE(opened.ok()) << opened.error().message;
        TicketState state { opened.value() };

        auto session = value_of(get_session({ "s-old" }, state));
        // No title is stored for the old session, so the one shown is derived from its first user
        // message.
        EXPECT_EQ(session.dump(),
            json({ { "id", "s-old" }, { "started_at", 1600000000 }, { "ended_at", 1600000100 },
                     { "user_message_count", 1 }, { "agent_message_count", 1 }, { "title", "Qual é o plano?" } })
                .dump());
        EXPECT_EQ(value_of(get_all_sessions(state)), json::array({ session }));

        auto events = value_of(get_session_events({ "s-old" }, state));
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[1].dump(),
            json({ { "id", "e2" }, { "session_id", "s-old" }, { "event_type", "message" }, { "role", "assistant" },
                     { "content", "Este." }, { "metadata", R"({"tokens":3})" }, { "timestamp", 1600000002 },
                     { "parent_event_id", "e1" }, { "feedback", nullptr } })
                .dump());
        // The added feedback column is null for the old events, so none of them is listed.
        EXPECT_EQ(value_of(get_session_feedback({ "s-old" }, state)), json::array());
        auto summary = value_of(get_tickets_data_summary({}, state));
        ASSERT_EQ(summary.size(), 1u);
        // 1600000000 seconds is 2020-09-13 12:26:40 in UTC; the seconds are dropped, not rounded.
        EXPECT_EQ(summary[0]["created_at"], "2020-09-13 12:26");
        // The text comes from the completion event e3, not from the assistant's message e2.
        EXPECT_EQ(summary[0]["output_summary"], "Feito.");

        // The added columns take new values.
        EXPECT_EQ(value_of(rename_session({ "s-old", "Plano" }, state)), nullptr);
        EXPECT_EQ(value_of(set_event_feedback({ "e2", "up" }, state)), nullptr);
        EXPECT_EQ(value_of(get_session({ "s-old" }, state))["title"], "Plano");
        EXPECT_EQ(value_of(get_session_feedback({ "s-old" }, state)),
            json::array({ { { "id", "e2" }, { "feedback", "up" } } }));
    }

}
}
