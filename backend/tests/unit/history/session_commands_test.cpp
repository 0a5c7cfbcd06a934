/*
 * Covers the life of a session in the store: starting, reading, ending, renaming, listing and
 * deleting it, and the title it shows while none has been set. Sessions wraps the commands in
 * short helpers, and the parameterized fixtures for derived and stored titles inherit them. Titles
 * depend on logged events, so those tests log first and then read the session back. Times are set
 * by SQL where order or overwriting is checked, because sessions created in one test usually fall
 * into the same second.
 */
#include "history/session_commands.h"

#include "history/event_commands.h"
#include "history/record_values.h"
#include "store_fixture.h"

#include <gmock/gmock.h>

#include <regex>

namespace kesmor::history {
namespace {

    using kesmor::testing::error_of;
    using kesmor::testing::value_of;
    using nlohmann::json;

    class Sessions : public kesmor::testing::StoreTest {
    protected:
        std::string start() { return value_of(start_session(m_tickets)).at("id").get<std::string>(); }

        // Unlike a fixed user message, this takes type and role separately, since derived titles
        // depend on the role and deletion must also reach events without one.
        std::string log(std::string const& session, std::string const& type, std::optional<std::string> role,
            std::string const& content)
        {
            return value_of(
                log_event({ .session_id = session, .event_type = type, .role = role, .content = content }, m_tickets))
                .get<std::string>();
        }

        // Gives a json null when the id is unknown, so tests can compare the result with nullptr
        // to see that a session is gone.
        json session(std::string const& id) { return value_of(get_session({ id }, m_tickets)); }
    };

    TEST_F(Sessions, StartGetAndEndRoundTrip)
    {
        auto before = unix_now();
        auto started = value_of(start_session(m_tickets));
        // The pattern is that of a random UUID in lower case: the third group starts with the
        // version digit 4 and the fourth with 8, 9, a or b.
        EXPECT_TRUE(std::regex_match(started.at("id").get<std::string>(),
            std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
        EXPECT_GE(started.at("started_at").get<std::int64_t>(), before);
        EXPECT_LE(started.at("started_at").get<std::int64_t>(), unix_now());
        // All six keys must be present from the start, with null for the end time and the title
        // instead of being left out.
        EXPECT_EQ(started.dump(),
            json({ { "id", started["id"] }, { "started_at", started["started_at"] }, { "ended_at", nullptr },
                     { "user_message_count", 0 }, { "agent_message_count", 0 }, { "title", nullptr } })
                .dump());

        auto id = started["id"].get<std::string>();
        EXPECT_EQ(session(id), started);
        EXPECT_EQ(value_of(get_all_sessions(m_tickets)), json::array({ started }));

        EXPECT_EQ(value_of(end_session({ id }, m_tickets)), nullptr);
        auto ended = session(id);
        EXPECT_GE(ended.at("ended_at").get<std::int64_t>(), started["started_at"].get<std::int64_t>());
        // A second end overwrites the time.
        exec("UPDATE sessions SET ended_at = 1");
        // The end time was just set to 1 so that an overwrite is visible; two real ends within one
        // second would look the same.
        EXPECT_EQ(value_of(end_session({ id }, m_tickets)), nullptr);
        EXPECT_GE(session(id).at("ended_at").get<std::int64_t>(), before);

        // Unknown ids: nothing found, nothing changed; renaming and deleting
        // say that the session is not there.
        EXPECT_EQ(session("no-such-session"), nullptr);
        // Ending an unknown session succeeds with null, whereas renaming or deleting one is an
        // error.
        EXPECT_EQ(value_of(end_session({ "no-such-session" }, m_tickets)), nullptr);
        EXPECT_EQ(rename_session({ "no-such-session", "x" }, m_tickets).error().message,
            "Session not found: no-such-session");
        EXPECT_EQ(
            delete_session({ "no-such-session" }, m_tickets).error().message, "Session not found: no-such-session");
        // Still one row, so none of the calls with an unknown id created or removed a session.
        EXPECT_EQ(scalar("SELECT count(*) FROM sessions"), "1");
    }

    struct TitleCase {
        char const* name;
        std::vector<std::pair<std::string, std::string>> events; // event type, content; role "user"
        // A json value rather than a string, so that a case can expect null when there is nothing
        // to derive a title from.
        json title;
        friend void PrintTo(TitleCase const& c, std::ostream* out) { *out << c.name; }
    };

    class DerivedTitle : public Sessions, public ::testing::WithParamInterface<TitleCase> { };

    TEST_P(DerivedTitle, ComesFromTheFirstUserEvent)
    {
        auto id = start();
        // The earliest event belongs to the assistant. A title taken from simply the first event
        // would show this text and fail every case.
        log(id, "message", "assistant", "an answer first, not a user event");
        for (auto const& [type, content] : GetParam().events)
            log(id, type, "user", content);
        EXPECT_EQ(session(id).at("title"), GetParam().title);
        // The single session is read through the listing too, which has to derive the same title
        // as get_session.
        EXPECT_EQ(value_of(get_all_sessions(m_tickets)).at(0).at("title"), GetParam().title);
    }

    // Carriage return and line feed each become one space, so "a\r\nb " turns into "a  b" with two
    // spaces, and outer blanks are trimmed. Up to 60 characters are shown whole; with 61 the first
    // 60 are kept and "..." is added. The role decides and not the event type, so a user's tool
    // call can supply the title. Two events in the same second keep their logging order.
    INSTANTIATE_TEST_SUITE_P(Cases, DerivedTitle,
        ::testing::Values(TitleCase { "no_user_event", {}, nullptr },
            TitleCase { "blanks_and_line_feed", { { "message", "  hello\nworld" } }, "hello world" },
            TitleCase { "carriage_return_and_line_feed", { { "message", "a\r\nb " } }, "a  b" },
            TitleCase { "exactly_60_shown_whole", { { "message", std::string(60, 'x') } }, std::string(60, 'x') },
            TitleCase {
                "61_cut_to_60_and_dots", { { "message", std::string(61, 'x') } }, std::string(60, 'x') + "..." },
            TitleCase { "counts_characters_not_bytes",
                { { "message",
                    [] {
                        // Each "é" takes two bytes in UTF-8, so the text has 61 characters but 122
                        // bytes. Counting bytes would cut it after 30 characters.
                        std::string s;
                        for (int i = 0; i < 61; ++i)
                            s += "é";
                        return s;
                    }() } },
                [] {
                    std::string s;
                    for (int i = 0; i < 60; ++i)
                        s += "é";
                    return s + "...";
                }() },
            TitleCase {
                "tool_call_counts_as_user_event", { { "tool_call", "run it" }, { "message", "later" } }, "run it" },
            TitleCase { "first_of_one_second_wins", { { "message", "first" }, { "message", "second" } }, "first" }),
        [](auto const& info) { return std::string(info.param.name); });

    // The title to set, where nullopt asks to clear it, and the title the session should show
    // afterwards.
    struct RenameCase {
        char const* name;
        std::optional<std::string> title;
        json shown; // with the first user message "derived"
        friend void PrintTo(RenameCase const& c, std::ostream* out) { *out << c.name; }
    };

    class Rename : public Sessions, public ::testing::WithParamInterface<RenameCase> { };

    TEST_P(Rename, StoresTrimmedOrClears)
    {
        auto id = start();
        log(id, "message", "user", "derived");
        // Stores a title first, so the clearing cases have something to remove; otherwise
        // "derived" would show even if clearing did nothing.
        ASSERT_EQ(value_of(rename_session({ id, "Old title" }, m_tickets)), nullptr);
        ASSERT_EQ(value_of(rename_session({ id, GetParam().title }, m_tickets)), nullptr);
        EXPECT_EQ(session(id).at("title"), GetParam().shown);
    }

    // Trimming covers Unicode white space such as the ideographic space U+3000 and the no-break
    // space U+00A0, not just ASCII blanks. Blanks inside the title stay. If nothing remains after
    // trimming, the title is cleared as with null, and the derived one shows again.
    INSTANTIATE_TEST_SUITE_P(Cases, Rename,
        ::testing::Values(RenameCase { "plain", "Meu título", "Meu título" },
            RenameCase { "surrounding_blanks_trimmed", "  Plano \t\n", "Plano" },
            RenameCase { "unicode_white_space_trimmed", "\u3000\u00a0Plano\u2003", "Plano" },
            RenameCase { "inner_blanks_kept", " a  b ", "a  b" },
            RenameCase { "only_blanks_clears", " \t\u00a0 ", "derived" }, RenameCase { "empty_clears", "", "derived" },
            RenameCase { "null_clears", std::nullopt, "derived" }),
        [](auto const& info) { return std::string(info.param.name); });

    TEST_F(Sessions, ListsTheFiftyNewestNewestFirst)
    {
        std::vector<std::string> ids;
        for (int i = 0; i < 55; ++i) {
            ids.push_back(start());
            // Spreads the sessions over the times 1000 to 1054, so that the newest is the last one
            // created.
            exec("UPDATE sessions SET started_at = " + std::to_string(1000 + i) + " WHERE id = '" + ids.back() + "'");
        }
        auto all = value_of(get_all_sessions(m_tickets));
        ASSERT_EQ(all.size(), 50u);
        // Entry 0 must be ids[54] and entry 49 must be ids[5]; the five oldest sessions, ids[0] to
        // ids[4], fall outside the limit of 50.
        for (std::size_t i = 0; i < all.size(); ++i)
            EXPECT_EQ(all[i].at("id"), ids[54 - i]) << i;
    }

    TEST_F(Sessions, DeleteRemovesOnlyThatSessionsRows)
    {
        auto kept = start();
        auto gone = start();
        log(kept, "message", "user", "kept");
        log(gone, "message", "user", "gone");
        log(gone, "tool_call", std::nullopt, "gone too");
        // Memory rows are added with SQL, one for each session, to show that deletion follows the
        // session id in this table as well.
        exec("INSERT INTO memory_sessions (id, session_id) VALUES ('m1', '" + gone + "'), ('m2', '" + kept + "')");

        EXPECT_EQ(value_of(delete_session({ gone }, m_tickets)), nullptr);
        EXPECT_EQ(session(gone), nullptr);
        // Three events were logged and two belonged to the deleted session, so a single row with
        // the kept id remains.
        EXPECT_EQ(column("SELECT session_id FROM agent_events"), std::vector<std::string> { kept });
        EXPECT_EQ(column("SELECT id FROM memory_sessions"), std::vector<std::string> { "m2" });
        EXPECT_EQ(session(kept).at("user_message_count"), 1);

        EXPECT_EQ(value_of(delete_all_sessions(m_tickets)), nullptr);
        EXPECT_EQ(value_of(get_all_sessions(m_tickets)), json::array());
        // Neither count can be negative, so a sum of 0 means that both tables are empty.
        EXPECT_EQ(scalar("SELECT (SELECT count(*) FROM agent_events) + (SELECT count(*) FROM memory_sessions)"), "0");
        EXPECT_EQ(integrity(), "ok");
    }

    TEST_F(Sessions, UnreadableRowFailsTheListing)
    {
        // A readable session is present as well, yet the listing fails as a whole instead of
        // skipping the bad row.
        start();
        // 4294967296 is 2 to the power of 32. SQLite stores integers of up to 64 bits, so the
        // insert succeeds and the value is refused only on reading.
        exec("INSERT INTO sessions (id, started_at, user_message_count) VALUES ('wide', 5, 4294967296)");
        // The column number counts from zero: id is 0, started_at 1, ended_at 2 and
        // user_message_count 3.
        EXPECT_EQ(error_of(get_all_sessions(m_tickets)),
            "column 3 (user_message_count) holds 4294967296, beyond the "
            "32-bit range");
        // The column accepts NULL, so a missing count also has to be caught on reading. It is
        // reported as an error and not taken as 0.
        exec("UPDATE sessions SET user_message_count = NULL WHERE id = 'wide'");
        EXPECT_EQ(error_of(get_session({ "wide" }, m_tickets)),
            "column 3 (user_message_count) holds NULL, expected an integer");
    }

}
}
