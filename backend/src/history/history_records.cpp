/*
 * Converts database rows into Session and AgentEvent records, and those records into the JSON
 * objects the commands answer. The read functions take columns by fixed position, so the SELECT
 * behind a row must list them in the same order; the names passed along only serve error messages.
 * require_session is the check that commands run before writes that need an existing session.
 */
#include "history/history_records.h"

#include "history/json_or_null.h"
#include "history/run_statement.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace kesmor::history {

// nlohmann::json finds this overload by argument type, so json(session) and the conversion of a
// vector of sessions both come through here.
void to_json(nlohmann::json& json, Session const& session)
{
    json = {
        { "id", session.id },
        { "started_at", session.started_at },
        { "ended_at", or_null(session.ended_at) },
        { "user_message_count", session.user_message_count },
        { "agent_message_count", session.agent_message_count },
        { "title", or_null(session.title) },
    };
}

// Takes the event by rvalue and empties its texts, so a caller must not use them afterwards.
nlohmann::json event_json(AgentEvent&& event)
{
    // Keys emplaced with the texts moved in: an initializer list would copy
    // every text once more, which a search answering many events pays per row.
    auto json = nlohmann::json::object();
    json.emplace("id", std::move(event.id));
    json.emplace("session_id", std::move(event.session_id));
    json.emplace("event_type", std::move(event.event_type));
    // std::move picks the or_null overload that moves the text out; without it the copying one
    // would run.
    json.emplace("role", or_null(std::move(event.role)));
    json.emplace("content", std::move(event.content));
    json.emplace("metadata", or_null(std::move(event.metadata)));
    json.emplace("timestamp", event.timestamp);
    json.emplace("parent_event_id", or_null(std::move(event.parent_event_id)));
    json.emplace("feedback", or_null(std::move(event.feedback)));
    return json;
}

Result<void> require_session(db::Connection& connection, std::string_view id)
{
    // Selects a constant because only the presence of a row matters. Call it in the same
    // transaction as the writes that depend on it, so the session cannot vanish in between.
    auto statement = KESMOR_TRY(bound_statement(connection, "SELECT 1 FROM sessions WHERE id = ?1", id));
    if (!KESMOR_TRY(statement.step()))
        return Error { fmt::format("Session not found: {}", id) };
    return {};
}

Result<Session> read_session(RowReader const& row)
{
    Session session;
    session.id = KESMOR_TRY(row.text(0, "id"));
    session.started_at = KESMOR_TRY(row.int64(1, "started_at"));
    session.ended_at = KESMOR_TRY(row.optional_int64(2, "ended_at"));
    session.user_message_count = KESMOR_TRY(row.int32(3, "user_message_count"));
    session.agent_message_count = KESMOR_TRY(row.int32(4, "agent_message_count"));
    // NULL here means that the session has neither a stored title nor a user event to derive one
    // from.
    session.title = KESMOR_TRY(row.optional_text(5, "title"));
    return session;
}

Result<AgentEvent> read_event(RowReader const& row)
{
    AgentEvent event;
    event.id = KESMOR_TRY(row.text(0, "id"));
    event.session_id = KESMOR_TRY(row.text(1, "session_id"));
    event.event_type = KESMOR_TRY(row.text(2, "event_type"));
    event.role = KESMOR_TRY(row.optional_text(3, "role"));
    event.content = KESMOR_TRY(row.text(4, "content"));
    event.metadata = KESMOR_TRY(row.optional_text(5, "metadata"));
    event.timestamp = KESMOR_TRY(row.int64(6, "timestamp"));
    event.parent_event_id = KESMOR_TRY(row.optional_text(7, "parent_event_id"));
    event.feedback = KESMOR_TRY(row.optional_text(8, "feedback"));
    return event;
}

}
