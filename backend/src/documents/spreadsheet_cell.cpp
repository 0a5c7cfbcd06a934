#include "documents/spreadsheet_cell.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace kesmor::documents {
namespace {

std::string number_text(double value)
{
    if (std::isnan(value))
        return "0";
    // 2^63: doubles from here up no longer fit a 64-bit signed integer.
    constexpr double INT64_END = 9223372036854775808.0;
    if (std::trunc(value) == value && value >= -INT64_END && value < INT64_END)
        return std::to_string(static_cast<std::int64_t>(value));
    // The shortest digits that read back to the same double, never with an
    // exponent (1e20 is written with its 21 digits).
    char buffer[400];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, written.ptr);
}

std::string escaped_text(std::string const& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '|')
            out += '\\';
        out += c;
    }
    return out;
}

}

std::string cell_to_text(SpreadsheetCell const& cell)
{
    switch (cell.kind) {
    case SpreadsheetCell::Kind::Empty:
        return {};
    case SpreadsheetCell::Kind::Number:
        return number_text(cell.number);
    case SpreadsheetCell::Kind::Text:
        return escaped_text(cell.text);
    case SpreadsheetCell::Kind::Boolean:
        return cell.boolean ? "true" : "false";
    case SpreadsheetCell::Kind::Error:
        return "[" + cell.text + "]";
    case SpreadsheetCell::Kind::DateTimeText:
        return cell.text;
    }
    return {};
}

}
