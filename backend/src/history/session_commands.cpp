/*
 * Creates, ends, lists, renames and deletes sessions, working on the database under its lock or in
 * a transaction. Both reading commands use a SELECT from session_select, which fills in a title
 * from the first user event when none is stored, and read its rows with read_session. Deleting
 * also removes the rows of agent_events and memory_sessions, and runs as a transaction so that a
 * failure part way leaves none of it done.
 */
#include "history/session_commands.h"

#include "history/history_records.h"
#include "history/record_values.h"
#include "history/run_statement.h"
#include "platform/utf8.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace kesmor::history {

namespace {

    using db::Connection;
    using nlohmann::json;

    // The SELECT of Session rows with the title derived when none is stored: the
    // session's earliest event with role "user", blanks trimmed, line breaks made
    // blanks, cut to 60 characters plus "..." when longer. session_match names the
    // session in the sub-select; tail follows "FROM sessions s".
    std::string session_select(std::string_view session_match, std::string_view tail)
    {
        // Used for the length test and for both results, so all three see the same text. A text of
        // 60 characters stays whole; one of 61 becomes its first 60 and three dots.
        std::string const flat = "replace(replace(trim(content), char(10), ' '), char(13), ' ')";
        std::string sql = "SELECT s.id, s.started_at, s.ended_at, s.user_message_count, s.agent_message_count, "
                          "COALESCE(s.title, (SELECT CASE WHEN length("
            + flat + ") > 60 THEN substr(" + flat + ", 1, 60) || '...' ELSE " + flat
            + " END FROM agent_events WHERE session_id = ";
        // Goes into the SQL as it stands, so it must be a fixed fragment such as "s.id" or "?1",
        // never a caller's value.
        sql += session_match;
        // Events of one second go in the order they were logged.
        sql += " AND role = 'user' ORDER BY timestamp ASC, rowid ASC LIMIT 1)) AS title FROM sessions s ";
        sql += tail;
        return sql;
    }

    // "s.id" ties the sub-select to each outer row, so every listed session gets its own title.
    // The list holds at most the 50 sessions started last.
    std::string const SELECT_ALL_SESSIONS = session_select("s.id", "ORDER BY s.started_at DESC, s.rowid DESC LIMIT 50");
    // ?1 stands in two places but is one parameter, so the id is bound once.
    std::string const SELECT_ONE_SESSION = session_select("?1", "WHERE s.id = ?1");

}

Result<json> start_session(TicketState& state)
{
    return state.database->locked([](Connection& connection) -> Result<json> {
        // The members left out keep their defaults: no end, no title, both counts 0. They agree
        // with the inserted row, so the answer needs no second read.
        Session session { .id = new_record_id(), .started_at = unix_now() };
        KESMOR_TRY(run_statement(connection,
            "INSERT INTO sessions (id, started_at, user_message_count, agent_message_count) VALUES (?1, ?2, 0, 0)",
            session.id, session.started_at));
        return json(session);
    });
}

Result<json> end_session(EndSessionArgs const& args, TicketState& state)
{
    return state.database->locked([&](Connection& connection) -> Result<json> {
        // Ending a session again overwrites the earlier time, and an unknown id changes nothing
        // yet still answers null.
        KESMOR_TRY(
            run_statement(connection, "UPDATE sessions SET ended_at = ?1 WHERE id = ?2", unix_now(), args.session_id));
        return json(nullptr);
    });
}

Result<json> get_session(GetSessionArgs const& args, TicketState& state)
{
    return state.database->locked([&](Connection& connection) -> Result<json> {
        auto statement = KESMOR_TRY(bound_statement(connection, SELECT_ONE_SESSION, args.session_id));
        // An unknown session is answered with null here, not with an error as in rename_session.
        if (!KESMOR_TRY(statement.step()))
            return json(nullptr);
        return json(KESMOR_TRY(read_session(RowReader(statement))));
    });
}

Result<json> get_all_sessions(TicketState& state)
{
    return state.database->locked([](Connection& connection) -> Result<json> {
        auto statement = KESMOR_TRY(connection.prepare(SELECT_ALL_SESSIONS));
        return json(KESMOR_TRY(read_rows(statement, read_session)));
    });
}

Result<json> rename_session(RenameSessionArgs const& args, TicketState& state)
{
    // Stays empty when no title is given or nothing is left after trimming. NULL is then stored,
    // and the title derived by session_select shows again.
    std::optional<std::string> title;
    if (args.title) {
        auto trimmed = utf8::trim_white_space(*args.title);
        if (!trimmed.empty())
            title = std::string(trimmed);
    }
    return state.database->locked([&](Connection& connection) -> Result<json> {
        KESMOR_TRY(run_statement(connection, "UPDATE sessions SET title = ?1 WHERE id = ?2", title, args.session_id));
        // changes() tells how many rows the UPDATE touched, so it must be asked before another
        // statement runs on this connection. Zero means that no session has the id.
        if (connection.changes() == 0)
            return Error { fmt::format("Session not found: {}", args.session_id) };
        return json(nullptr);
    });
}

Result<json> delete_session(DeleteSessionArgs const& args, TicketState& state)
{
    return state.database->transaction([&](Connection& connection) -> Result<json> {
        // Gives an unknown id an error; the DELETE statements alone would succeed without removing
        // anything.
        KESMOR_TRY(require_session(connection, args.session_id));
        KESMOR_TRY(run_statement(connection, "DELETE FROM agent_events WHERE session_id = ?1", args.session_id));
        KESMOR_TRY(run_statement(connection, "DELETE FROM memory_sessions WHERE session_id = ?1", args.session_id));
        KESMOR_TRY(run_statement(connection, "DELETE FROM sessions WHERE id = ?1", args.session_id));
        return json(nullptr);
    });
}

Result<json> delete_all_sessions(TicketState& state)
{
    // Needs no check for existing sessions: on empty tables the statements remove nothing and the
    // answer is still null.
    return state.database->transaction([](Connection& connection) -> Result<json> {
        KESMOR_TRY(run_statement(connection, "DELETE FROM agent_events"));
        KESMOR_TRY(run_statement(connection, "DELETE FROM sessions"));
        KESMOR_TRY(run_statement(connection, "DELETE FROM memory_sessions"));
        return json(nullptr);
    });
}

}
