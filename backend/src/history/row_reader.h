#pragma once

#include "db/statement.h"
#include "platform/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesmor::history {

// Reads the current row of a statement by column position, each column as the
// storage type its record field needs. A NULL where a value is required, a
// value of another storage type or an integer too wide for its field is an
// error naming the column, for example "column 9 (tags) holds NULL, expected
// text". Used only while the owning Database is locked.
class RowReader {
public:
    explicit RowReader(db::Statement const& statement)
        : m_statement(statement)
    {
    }

    Result<std::string> text(int column, std::string_view name) const;
    Result<std::optional<std::string>> optional_text(int column, std::string_view name) const;
    Result<std::int64_t> int64(int column, std::string_view name) const;
    Result<std::optional<std::int64_t>> optional_int64(int column, std::string_view name) const;
    Result<std::int32_t> int32(int column, std::string_view name) const;

private:
    Error wrong_type(int column, std::string_view name, std::string_view expected) const;

    db::Statement const& m_statement;
};

// Steps through every row of a bound statement and reads each one; the first
// failure, of the engine or of a row, ends the whole list with its text.
template<typename T> Result<std::vector<T>> read_rows(db::Statement& statement, Result<T> (*read)(RowReader const&))
{
    std::vector<T> rows;
    RowReader reader(statement);
    while (KESMOR_TRY(statement.step()))
        rows.push_back(KESMOR_TRY(read(reader)));
    return rows;
}

}
