/*
 * Stores the events of sessions and answers them, or their feedback marks, as JSON. Each command
 * runs in a callback given to the database: locked where one statement is enough, transaction
 * where several must hold together. Caller values reach the SQL as bound parameters, and rows pass
 * through a RowReader into records before they become JSON. KESMOR_TRY hands an error straight
 * back, so the steps after it do not run.
 */
#include "history/event_commands.h"

#include "history/history_records.h"
#include "history/json_or_null.h"
#include "history/record_values.h"
#include "history/run_statement.h"
#include "platform/utf8.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace kesmor::history {

namespace {

    using db::Connection;
    using nlohmann::json;

    // read_event takes these nine columns by position, 0 to 8, so a column added or moved here
    // must change there too. The trailing blank lets a WHERE clause be appended directly.
    std::string const SELECT_EVENTS = "SELECT id, session_id, event_type, role, content, metadata, timestamp, "
                                      "parent_event_id, feedback FROM agent_events ";

    struct Feedback {
        std::string id;
        std::optional<std::string> feedback;
    };

    // Has the signature read_rows expects of its row function, and needs a SELECT of id, then
    // feedback.
    Result<Feedback> read_feedback(RowReader const& row)
    {
        Feedback feedback;
        feedback.id = KESMOR_TRY(row.text(0, "id"));
        feedback.feedback = KESMOR_TRY(row.optional_text(1, "feedback"));
        return feedback;
    }

    // Every row of a bound statement of SELECT_EVENTS, as the answer's list.
    Result<json> read_events(db::Statement& statement)
    {
        // Rows go straight to JSON, without the vector of records that read_rows would hold as
        // well. An error in any row drops the list built so far.
        auto list = json::array();
        // One reader serves all rows: it refers to the statement, so after each step it sees the
        // new current row.
        RowReader reader(statement);
        while (KESMOR_TRY(statement.step()))
            list.push_back(event_json(KESMOR_TRY(read_event(reader))));
        return list;
    }

    json feedback_json(Feedback const& feedback)
    {
        return { { "id", feedback.id }, { "feedback", or_null(feedback.feedback) } };
    }

}

Result<json> log_event(LogEventArgs const& args, TicketState& state)
{
    // The kinds the web tier logs are short words; a long one is no kind.
    if (utf8::length(args.event_type) > MAX_EVENT_KIND_CHARACTERS)
        return Error { fmt::format("Event type is longer than {} characters", MAX_EVENT_KIND_CHARACTERS) };
    // An absent role passes the check and is stored as NULL.
    if (args.role && utf8::length(*args.role) > MAX_EVENT_KIND_CHARACTERS)
        return Error { fmt::format("Role is longer than {} characters", MAX_EVENT_KIND_CHARACTERS) };
    // The insert and the counter update land together or not at all, and
    // only in a session that exists: an event of no session is shown nowhere.
    return state.database->transaction([&](Connection& connection) -> Result<json> {
        // Runs first, so that for an unknown session neither the insert nor a counter update is
        // tried.
        KESMOR_TRY(require_session(connection, args.session_id));
        std::string id = new_record_id();
        KESMOR_TRY(run_statement(connection,
            "INSERT INTO agent_events (id, session_id, event_type, role, content, metadata, timestamp, "
            "parent_event_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
            id, args.session_id, args.event_type, args.role, args.content, args.metadata, unix_now(),
            args.parent_event_id));
        // An absent role equals neither word, so such a message is stored without being counted.
        // The same goes for a message of another role and for every other event type.
        if (args.event_type == "message" && args.role == "user")
            KESMOR_TRY(run_statement(connection,
                "UPDATE sessions SET user_message_count = user_message_count + 1 WHERE id = ?1", args.session_id));
        else if (args.event_type == "message" && args.role == "assistant")
            KESMOR_TRY(run_statement(connection,
                "UPDATE sessions SET agent_message_count = agent_message_count + 1 WHERE id = ?1", args.session_id));
        return json(id);
    });
}

Result<json> get_session_events(GetSessionEventsArgs const& args, TicketState& state)
{
    // The session is not looked up first: an unknown id answers an empty list, not an error.
    return state.database->locked([&](Connection& connection) -> Result<json> {
        auto statement = KESMOR_TRY(bound_statement(
            connection, SELECT_EVENTS + "WHERE session_id = ?1 ORDER BY timestamp ASC, rowid ASC", args.session_id));
        return read_events(statement);
    });
}

Result<json> search_events(SearchEventsArgs const& args, TicketState& state)
{
    // Checked before the database is locked, so a bad limit costs no lock and no statement.
    auto limit = KESMOR_TRY(checked_limit(args.limit));
    return state.database->locked([&](Connection& connection) -> Result<json> {
        // The C++ literal '\\' puts a single backslash into the SQL. It must stay the same
        // character as LIKE_ESCAPE, which contains_pattern writes before the wildcards of the
        // query; otherwise they would act as wildcards again.
        auto statement = KESMOR_TRY(bound_statement(connection,
            SELECT_EVENTS + "WHERE content LIKE ?1 ESCAPE '\\' ORDER BY timestamp DESC, rowid DESC LIMIT ?2",
            contains_pattern(args.query), limit));
        return read_events(statement);
    });
}

Result<json> set_event_feedback(SetEventFeedbackArgs const& args, TicketState& state)
{
    return state.database->locked([&](Connection& connection) -> Result<json> {
        // An absent feedback binds NULL, which takes the event out of get_session_feedback. The
        // number of changed rows is not looked at, so an unknown event id answers null as well.
        KESMOR_TRY(run_statement(
            connection, "UPDATE agent_events SET feedback = ?1 WHERE id = ?2", args.feedback, args.event_id));
        return json(nullptr);
    });
}

Result<json> get_session_feedback(GetSessionFeedbackArgs const& args, TicketState& state)
{
    return state.database->locked([&](Connection& connection) -> Result<json> {
        // Without an ORDER BY the order of the marks is not fixed, and callers must match them to
        // events by id.
        auto statement = KESMOR_TRY(bound_statement(connection,
            "SELECT id, feedback FROM agent_events WHERE session_id = ?1 AND feedback IS NOT NULL", args.session_id));
        json list = json::array();
        for (auto const& feedback : KESMOR_TRY(read_rows(statement, read_feedback)))
            list.push_back(feedback_json(feedback));
        return list;
    });
}

}
