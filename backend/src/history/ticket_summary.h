#pragma once

#include "platform/result.h"
#include "state/database_states.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

// Short records of recent sessions for the system prompt. Command worker.
namespace kesmor::history {

struct GetTicketsDataSummaryArgs {
    std::optional<std::int64_t> limit; // absent: 5; else 1 to MAX_LIST_LIMIT
};

// One TicketSummary per session with a counted user message, newest first:
// {created_at: "YYYY-MM-DD HH:MM" UTC, duration_seconds: null, id,
//  output_summary: first 200 characters of the latest "completion" event or
//  null, status: null, tags: [], task_type: null, user_input: the earliest
//  user event or ""}. A row that cannot be read is left out, and a failure
// while stepping ends the list with the rows read so far. Error: the one of
// checked_limit.
Result<nlohmann::json> get_tickets_data_summary(GetTicketsDataSummaryArgs const& args, TicketState& state);

// "%Y-%m-%d %H:%M" of a Unix time in UTC; empty when it is no date.
std::string format_utc_minute(std::int64_t unix_seconds);

}
