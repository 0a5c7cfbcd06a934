#pragma once

#include "db/connection.h"
#include "platform/result.h"

#include <string>
#include <string_view>

namespace kesmor::history {

namespace detail {
    // A std::string converts both to string_view and to optional<string>, so it is
    // handed to Statement::bind as the view.
    inline std::string_view bindable(std::string const& text)
    {
        return text;
    }
    template<typename T> T const& bindable(T const& value)
    {
        return value;
    }
}

// Prepares sql, binds values to ?1, ?2, ... and runs it for its effect.
template<typename... Values>
Result<void> run_statement(db::Connection& connection, std::string_view sql, Values const&... values)
{
    auto statement = KESMOR_TRY(connection.prepare(sql));
    KESMOR_TRY(statement.bind_all(detail::bindable(values)...));
    return statement.run();
}

// Prepares sql and binds values, ready to step through its rows.
template<typename... Values>
Result<db::Statement> bound_statement(db::Connection& connection, std::string_view sql, Values const&... values)
{
    auto statement = KESMOR_TRY(connection.prepare(sql));
    KESMOR_TRY(statement.bind_all(detail::bindable(values)...));
    return statement;
}

}
