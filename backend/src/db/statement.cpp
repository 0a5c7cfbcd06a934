/*
 * Drives one SQLite prepared statement through its round: values are bound, step() moves from row
 * to row, the column readers look at the row it stopped on, and reset() readies the next round.
 * The binders and step() turn a failing result code into the connection's message through
 * engine_error(); the column readers report no failure.
 */
#include "db/statement.h"

#include <sqlite3.h>
#include <utility>

namespace kesmor::db {

// The source is left with null handles, so its destructor finalizes nothing.
Statement::Statement(Statement&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr))
    , m_stmt(std::exchange(other.m_stmt, nullptr))
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        // Finalized before the pointer is overwritten, or the statement held so far would leak.
        sqlite3_finalize(m_stmt);
        m_db = std::exchange(other.m_db, nullptr);
        m_stmt = std::exchange(other.m_stmt, nullptr);
    }
    return *this;
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

Error Statement::engine_error() const
{
    return Error { sqlite3_errmsg(m_db) };
}


Result<void> Statement::bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT has SQLite copy the bytes, so the view may end right after the call. A view
    // whose data() is null binds NULL, not an empty text.
    int rc = sqlite3_bind_text64(m_stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc == SQLITE_OK)
        return {};
    return engine_error();
}

Result<void> Statement::bind(int index, std::int64_t number)
{
    if (sqlite3_bind_int64(m_stmt, index, number) == SQLITE_OK)
        return {};
    return engine_error();
}

Result<void> Statement::bind(int index, double number)
{
    if (sqlite3_bind_double(m_stmt, index, number) == SQLITE_OK)
        return {};
    return engine_error();
}

Result<void> Statement::bind(int index, std::nullptr_t)
{
    if (sqlite3_bind_null(m_stmt, index) == SQLITE_OK)
        return {};
    return engine_error();
}

Result<void> Statement::bind(int index, std::optional<std::string> const& text)
{
    // The view is spelled out because a std::string converts to the optional overload just as
    // well, which would make the call ambiguous.
    return text ? bind(index, std::string_view(*text)) : bind(index, nullptr);
}

Result<void> Statement::bind(int index, std::optional<std::int64_t> number)
{
    return number ? bind(index, *number) : bind(index, nullptr);
}

Result<bool> Statement::step()
{
    switch (sqlite3_step(m_stmt)) {
    case SQLITE_ROW:
        return true;
    case SQLITE_DONE:
        return false;
    default:
        return engine_error();
    }
}

Result<void> Statement::run()
{
    while (true) {
        auto row = step();
        if (!row.ok())
            return row.release_error();
        if (!row.value())
            return {};
    }
}

void Statement::reset()
{
    // sqlite3_reset alone keeps the old values; once cleared, a parameter not bound again reads as
    // NULL.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

Statement::Type Statement::column_type(int column) const
{
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER: return Type::Integer;
    case SQLITE_FLOAT: return Type::Float;
    case SQLITE_TEXT: return Type::Text;
    case SQLITE_BLOB: return Type::Blob;
    default: return Type::Null;
    }
}

std::int64_t Statement::column_int64(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

double Statement::column_double(int column) const
{
    return sqlite3_column_double(m_stmt, column);
}

std::string Statement::column_text(int column) const
{
    // Fetched before its length: the fetch may convert the value to UTF-8, and the byte count is
    // for that form.
    auto const* text = sqlite3_column_text(m_stmt, column);
    if (!text)
        return {};
    return std::string(reinterpret_cast<char const*>(text), static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)));
}

std::optional<std::string> Statement::column_optional_text(int column) const
{
    if (column_is_null(column))
        return std::nullopt;
    return column_text(column);
}

std::optional<std::int64_t> Statement::column_optional_int64(int column) const
{
    // column_int64 gives 0 for NULL, so the type is asked first to tell the two apart.
    if (column_is_null(column))
        return std::nullopt;
    return column_int64(column);
}

}
