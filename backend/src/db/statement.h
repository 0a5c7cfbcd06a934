#pragma once

#include "platform/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace kesmor::db {

// One prepared statement, finalized when the object ends. Parameters are bound
// by number, from 1. Used only while the owning Database is locked.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(Statement const&) = delete;
    Statement& operator=(Statement const&) = delete;
    ~Statement();

    // Binding fails only on a bad index or when the engine is out of memory.
    Result<void> bind(int index, std::string_view text);
    Result<void> bind(int index, char const* text) { return bind(index, std::string_view(text)); }
    Result<void> bind(int index, std::int64_t number);
    Result<void> bind(int index, int number) { return bind(index, static_cast<std::int64_t>(number)); }
    Result<void> bind(int index, double number);
    Result<void> bind(int index, std::nullptr_t);
    Result<void> bind(int index, std::optional<std::string> const& text);
    Result<void> bind(int index, std::optional<std::int64_t> number);

    // Binds each value in turn to ?1, ?2, ...
    template<typename... Values>
    Result<void> bind_all(Values const&... values)
    {
        int index = 0;
        Result<void> result;
        ((result.ok() ? (void)(result = bind(++index, values)) : void()), ...);
        return result;
    }

    // Advances to the next row: true while a row is there, false when done.
    Result<bool> step();

    // Runs a statement that yields no rows (or whose rows are not wanted).
    Result<void> run();

    // Ready to run again with new bindings.
    void reset();

    enum class Type {
        Integer,
        Float,
        Text,
        Blob,
        Null,
    };
    Type column_type(int column) const;
    bool column_is_null(int column) const { return column_type(column) == Type::Null; }
    std::int64_t column_int64(int column) const;
    double column_double(int column) const;
    std::string column_text(int column) const;  // "" for NULL
    std::optional<std::string> column_optional_text(int column) const;
    std::optional<std::int64_t> column_optional_int64(int column) const;

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt)
        : m_db(db)
        , m_stmt(stmt)
    {
    }
    Error engine_error() const;

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
};

}
