/*
 * Fetches column values only after checking their storage type, so a mismatch becomes an error
 * naming the column instead of a silent conversion. The optional readers answer an empty optional
 * for NULL and leave everything else to the strict ones, and int32 narrows what int64 read.
 */
#include "history/row_reader.h"

#include <fmt/format.h>
#include <limits>

namespace kesmor::history {

namespace {

    std::string_view type_name(db::Statement::Type type)
    {
        switch (type) {
        case db::Statement::Type::Integer:
            return "an integer";
        case db::Statement::Type::Float:
            return "a real number";
        case db::Statement::Type::Text:
            return "text";
        case db::Statement::Type::Blob:
            return "a blob";
        // Null leaves the switch for the final return, which also gives the function a result for
        // a value outside the enumeration.
        case db::Statement::Type::Null:
            break;
        }
        return "NULL";
    }

}

Error RowReader::wrong_type(int column, std::string_view name, std::string_view expected) const
{
    return Error { fmt::format(
        "column {} ({}) holds {}, expected {}", column, name, type_name(m_statement.column_type(column)), expected) };
}

Result<std::string> RowReader::text(int column, std::string_view name) const
{
    if (m_statement.column_type(column) != db::Statement::Type::Text)
        return wrong_type(column, name, "text");
    return m_statement.column_text(column);
}

Result<std::optional<std::string>> RowReader::optional_text(int column, std::string_view name) const
{
    // Only NULL becomes an absent value: an empty text stays a present, empty string, and a number
    // is still an error.
    if (m_statement.column_is_null(column))
        return std::optional<std::string>();
    return std::optional(KESMOR_TRY(text(column, name)));
}

Result<std::int64_t> RowReader::int64(int column, std::string_view name) const
{
    // A real number is refused even when it is whole, such as 3.0.
    if (m_statement.column_type(column) != db::Statement::Type::Integer)
        return wrong_type(column, name, "an integer");
    return m_statement.column_int64(column);
}

Result<std::optional<std::int64_t>> RowReader::optional_int64(int column, std::string_view name) const
{
    if (m_statement.column_is_null(column))
        return std::optional<std::int64_t>();
    return std::optional(KESMOR_TRY(int64(column, name)));
}

Result<std::int32_t> RowReader::int32(int column, std::string_view name) const
{
    auto value = KESMOR_TRY(int64(column, name));
    // Compared while still 64 bits wide: 2147483648 is reported here, where a cast alone would
    // change its value.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return Error { fmt::format("column {} ({}) holds {}, beyond the 32-bit range", column, name, value) };
    return static_cast<std::int32_t>(value);
}

}
