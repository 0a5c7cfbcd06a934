#pragma once

#include "history/row_reader.h"
#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kesmor::db {
class Connection;
}

namespace kesmor::history {

// One conversation. Times are Unix seconds.
struct Session {
    std::string id;
    std::int64_t started_at = 0;
    std::optional<std::int64_t> ended_at;
    std::int32_t user_message_count = 0;
    std::int32_t agent_message_count = 0;
    std::optional<std::string> title; // stored, else derived from the first user event
};

// One logged step of a session; content and metadata are kept as given.
struct AgentEvent {
    std::string id;
    std::string session_id;
    std::string event_type;
    std::optional<std::string> role;
    std::string content;
    std::optional<std::string> metadata; // JSON text made by the caller
    std::int64_t timestamp = 0;
    std::optional<std::string> parent_event_id;
    std::optional<std::string> feedback;
};

// Every key is always present; an absent value is null.
void to_json(nlohmann::json& json, Session const& session);
nlohmann::json event_json(AgentEvent&& event);

// Nothing when a session has the id; "Session not found: {id}" otherwise.
Result<void> require_session(db::Connection& connection, std::string_view id);

// Read a row whose columns are the record's fields in declaration order.
Result<Session> read_session(RowReader const& row);
Result<AgentEvent> read_event(RowReader const& row);

}
