#pragma once

#include "db/statement.h"
#include "platform/result.h"

#include <filesystem>
#include <string_view>

struct sqlite3;

namespace kesmor::db {

// The program's one SQLite connection. It is opened without the engine's own
// mutex, so every use must hold the owning Database's lock.
class Connection {
public:
    // Opens (creating if missing) the file read-write with URI names allowed.
    // The error is the engine's own message.
    static Result<Connection> open(std::filesystem::path const& file);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;
    ~Connection();

    // Runs a batch of statements that return no rows.
    Result<void> execute(std::string_view sql);

    // Prepares one statement; the error is the engine's message.
    Result<Statement> prepare(std::string_view sql);

    // Rows changed by the last INSERT, UPDATE or DELETE.
    std::int64_t changes() const;

    sqlite3* handle() const { return m_db; }

private:
    explicit Connection(sqlite3* db)
        : m_db(db)
    {
    }
    Error engine_error() const;

    sqlite3* m_db = nullptr;
};

}
