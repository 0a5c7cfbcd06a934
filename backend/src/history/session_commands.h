#pragma once

#include "platform/result.h"
#include "state/database_states.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

// The session commands: one session per conversation. Each body holds the
// database lock for its whole run; one that runs several statements runs them
// in one transaction, so a failure leaves nothing of what it wrote. Errors are
// the engine's own message, or Database::POISONED. Command worker.
namespace kesmor::history {

struct EndSessionArgs {
    std::string session_id;
};

struct GetSessionArgs {
    std::string session_id;
};

struct RenameSessionArgs {
    std::string session_id;
    std::optional<std::string> title;
};

struct DeleteSessionArgs {
    std::string session_id;
};

// The new Session, with no end, no title and both counters 0.
Result<nlohmann::json> start_session(TicketState& state);

// Sets ended_at to now (again on a later call); null. An unknown id changes nothing.
Result<nlohmann::json> end_session(EndSessionArgs const& args, TicketState& state);

// The Session, or null when the id names none.
Result<nlohmann::json> get_session(GetSessionArgs const& args, TicketState& state);

// The 50 most recently started sessions, newest first.
Result<nlohmann::json> get_all_sessions(TicketState& state);

// Stores the title trimmed of white space; a blank or absent title clears the
// stored one, so the derived title shows again. null, or "Session not found:
// {id}".
Result<nlohmann::json> rename_session(RenameSessionArgs const& args, TicketState& state);

// Removes the session with its events and memory-session rows; null, or
// "Session not found: {id}".
Result<nlohmann::json> delete_session(DeleteSessionArgs const& args, TicketState& state);

// Removes every session, event and memory-session row; null.
Result<nlohmann::json> delete_all_sessions(TicketState& state);

}
