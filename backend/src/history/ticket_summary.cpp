/*
 * Answers a request for recent sessions with a JSON array. The limit is checked first, so a bad
 * one returns before the database lock is taken. Under the lock one statement is stepped;
 * read_recent turns its current row into a RecentSession and summary_json turns that into the
 * object sent back. format_utc_minute supplies the date text and needs no database.
 */
#include "history/ticket_summary.h"

#include "history/record_values.h"
#include "history/row_reader.h"
#include "history/run_statement.h"
#include "history/unicode_text.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <limits>

namespace kesmor::history {

namespace {

    using db::Connection;
    using nlohmann::json;

    constexpr std::int64_t DEFAULT_LIMIT = 5;
    constexpr std::size_t OUTPUT_SUMMARY_CHARACTERS = 200;

    // Events of one second go in the order they were logged.
    constexpr std::string_view SELECT_RECENT
        = "SELECT s.id, s.started_at, "
          "(SELECT content FROM agent_events e WHERE e.session_id = s.id AND e.role = 'user' "
          "ORDER BY e.timestamp ASC, e.rowid ASC LIMIT 1) AS first_input, "
          "(SELECT content FROM agent_events e WHERE e.session_id = s.id AND e.event_type = 'completion' "
          "ORDER BY e.timestamp DESC, e.rowid DESC LIMIT 1) AS last_output "
          "FROM sessions s WHERE s.user_message_count > 0 ORDER BY s.started_at DESC, s.rowid DESC LIMIT ?1";

    // One row of SELECT_RECENT. A subquery that finds no event gives NULL, which is why the two
    // event texts are optional.
    struct RecentSession {
        std::string id;
        std::int64_t started_at = 0;
        std::optional<std::string> first_input;
        std::optional<std::string> last_output;
    };

    // The column numbers follow the order of the SELECT list, so a column added or moved there
    // must be changed here too.
    Result<RecentSession> read_recent(RowReader const& row)
    {
        RecentSession session;
        session.id = KESMOR_TRY(row.text(0, "id"));
        session.started_at = KESMOR_TRY(row.int64(1, "started_at"));
        session.first_input = KESMOR_TRY(row.optional_text(2, "first_input"));
        session.last_output = KESMOR_TRY(row.optional_text(3, "last_output"));
        return session;
    }

    json summary_json(RecentSession const& session)
    {
        // Stays null when the session has no "completion" event, which keeps that case apart from
        // an event with short content.
        json output = nullptr;
        if (session.last_output)
            output = std::string(first_characters(*session.last_output, OUTPUT_SUMMARY_CHARACTERS));
        return {
            { "id", session.id },
            { "created_at", format_utc_minute(session.started_at) },
            { "user_input", session.first_input.value_or("") },
            { "task_type", nullptr },
            { "tags", json::array() },
            { "status", nullptr },
            { "output_summary", std::move(output) },
            { "duration_seconds", nullptr },
        };
    }

}

std::string format_utc_minute(std::int64_t unix_seconds)
{
    // Where time_t is narrower, the cast below could wrap: with 32 bits, 2147483648 would become
    // -2147483648 and print a date in 1901.
    if constexpr (sizeof(std::time_t) < sizeof(std::int64_t)) {
        if (unix_seconds < std::numeric_limits<std::time_t>::min()
            || unix_seconds > std::numeric_limits<std::time_t>::max())
            return {};
    }
    std::time_t time = static_cast<std::time_t>(unix_seconds);
    std::tm parts {};
    // gmtime_r gives null when the year does not fit the int in std::tm.
    if (!gmtime_r(&time, &parts))
        return {};
    char text[64];
    std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
    return std::string(text, size);
}

Result<json> get_tickets_data_summary(GetTicketsDataSummaryArgs const& args, TicketState& state)
{
    auto limit = KESMOR_TRY(checked_limit(args.limit.value_or(DEFAULT_LIMIT)));
    return state.database->locked([&](Connection& connection) -> Result<json> {
        auto statement = KESMOR_TRY(bound_statement(connection, SELECT_RECENT, limit));
        // Made once for the statement and used for whichever row it stands on, so a row must be
        // read before the next step.
        RowReader reader(statement);
        json list = json::array();
        while (true) {
            auto row = statement.step();
            if (!row.ok() || !row.value())
                break;
            if (auto session = read_recent(reader); session.ok())
                list.push_back(summary_json(session.value()));
        }
        return list;
    });
}

}
