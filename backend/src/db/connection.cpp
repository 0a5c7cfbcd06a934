/*
 * Owns an SQLite handle and turns the engine's return codes into Results. open creates the handle,
 * execute and prepare run on it, and the destructor closes it; a moved-from Connection holds null,
 * which the close accepts as a no-op.
 */
#include "db/connection.h"

#include <sqlite3.h>
#include <utility>

namespace kesmor::db {

Result<Connection> Connection::open(std::filesystem::path const& file)
{
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // The handle exists even on failure (unless memory ran out) and holds the message.
        Error error { db ? sqlite3_errmsg(db) : sqlite3_errstr(rc) };
        // The message is taken before this call because the engine's text goes away with the
        // handle.
        sqlite3_close(db);
        return error;
    }
    // Plain result codes: a broken UNIQUE rule reports 19, not 2067.
    sqlite3_extended_result_codes(db, 0);
    return Connection(db);
}

Connection::Connection(Connection&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr))
{
}

Connection& Connection::operator=(Connection&& other) noexcept
{
    if (this != &other) {
        sqlite3_close_v2(m_db);
        m_db = std::exchange(other.m_db, nullptr);
    }
    return *this;
}

Connection::~Connection()
{
    // close_v2 defers the close until every statement is finalized.
    sqlite3_close_v2(m_db);
}

Error Connection::engine_error() const
{
    return Error { sqlite3_errmsg(m_db) };
}

Result<void> Connection::execute(std::string_view sql)
{
    // sqlite3_exec needs a terminated string; the batch texts are short.
    std::string text(sql);
    char* message = nullptr;
    int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK)
        return {};
    Error error { message ? message : sqlite3_errmsg(m_db) };
    sqlite3_free(message);
    return error;
}

Result<Statement> Connection::prepare(std::string_view sql)
{
    sqlite3_stmt* stmt = nullptr;
    // The length is passed because a view need not end in a zero byte. With no tail pointer, text
    // after the first statement is ignored.
    int rc = sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return engine_error();
    }
    return Statement(m_db, stmt);
}

// Other statements leave the count unchanged, so read it right after the write, under the same
// lock.
std::int64_t Connection::changes() const
{
    return sqlite3_changes64(m_db);
}

}
