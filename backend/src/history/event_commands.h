#pragma once

#include "platform/result.h"
#include "state/database_states.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The event commands: the log of each session's steps and their feedback.
// Same discipline as the session commands. Command worker.
namespace kesmor::history {

struct LogEventArgs {
    std::string session_id;
    std::string event_type;
    std::optional<std::string> role;
    std::string content;
    std::optional<std::string> metadata;
    std::optional<std::string> parent_event_id;
};

struct GetSessionEventsArgs {
    std::string session_id;
};

struct SearchEventsArgs {
    std::string query;
    std::int32_t limit = 0; // 1 to MAX_LIST_LIMIT
};

struct SetEventFeedbackArgs {
    std::string event_id;
    std::optional<std::string> feedback;
};

struct GetSessionFeedbackArgs {
    std::string session_id;
};

// The longest event type and role, in characters.
inline constexpr std::size_t MAX_EVENT_KIND_CHARACTERS = 64;

// Stores the event and, for a "message" of role "user" or "assistant", counts
// it in its session (case-sensitive); the new event id. Errors, nothing
// stored: "Event type is longer than 64 characters", "Role is longer than 64
// characters", "Session not found: {id}".
Result<nlohmann::json> log_event(LogEventArgs const& args, TicketState& state);

// The session's events, oldest first (in logging order within one second).
Result<nlohmann::json> get_session_events(GetSessionEventsArgs const& args, TicketState& state);

// Events whose content holds the query, newest first, at most limit. The
// query is matched literally, ignoring the case of ASCII letters. Error: the
// one of checked_limit.
Result<nlohmann::json> search_events(SearchEventsArgs const& args, TicketState& state);

// Sets the event's feedback mark, any text; null clears it. null.
Result<nlohmann::json> set_event_feedback(SetEventFeedbackArgs const& args, TicketState& state);

// {id, feedback} of the session's events that carry a mark.
Result<nlohmann::json> get_session_feedback(GetSessionFeedbackArgs const& args, TicketState& state);

}
