/*
 * Writes a cell as text by its kind alone, appending to the caller's string so that a whole table
 * can share one buffer; cell_to_text wraps this for a single cell. Only the Text kind has its bars
 * escaped.
 */
#include "documents/spreadsheet_cell.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace kesmor::documents {
namespace {

void append_number(std::string& out, double value)
{
    if (std::isnan(value)) {
        out += '0';
        return;
    }
    // 2^63: doubles from here up no longer fit a 64-bit signed integer.
    constexpr double INT64_END = 9223372036854775808.0;
    // Room for any double in fixed notation: the largest has 309 digits, and -5e-324 takes 327
    // characters, so to_chars cannot run out.
    char buffer[400];
    std::to_chars_result written;
    // The range is tested before the cast, which is undefined for a value that does not fit. -2^63
    // fits and 2^63 does not, hence >= and <. 2.5 fails the trunc test and goes to the fixed form.
    if (std::trunc(value) == value && value >= -INT64_END && value < INT64_END)
        written = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(value));
    else
        // The shortest digits that read back to the same double, never with
        // an exponent (1e20 is written with its 21 digits).
        written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    out.append(buffer, written.ptr);
}

void append_escaped(std::string& out, std::string_view text)
{
    // "a|b" appends "a" and "\|", then leaves "b" for the append after the loop.
    for (auto bar = text.find('|'); bar != std::string_view::npos; bar = text.find('|')) {
        out.append(text.substr(0, bar)).append("\\|");
        text.remove_prefix(bar + 1);
    }
    out.append(text);
}

}

void append_cell_text(std::string& out, SpreadsheetCell const& cell)
{
    switch (cell.kind) {
    case SpreadsheetCell::Kind::Empty:
        break;
    case SpreadsheetCell::Kind::Number:
        append_number(out, cell.number);
        break;
    case SpreadsheetCell::Kind::Text:
        append_escaped(out, cell.text);
        break;
    case SpreadsheetCell::Kind::Boolean:
        out += cell.boolean ? "true" : "false";
        break;
    case SpreadsheetCell::Kind::Error:
        out.append("[").append(cell.text).append("]");
        break;
    case SpreadsheetCell::Kind::DateTimeText:
        out += cell.text;
        break;
    }
}

std::string cell_to_text(SpreadsheetCell const& cell)
{
    std::string out;
    append_cell_text(out, cell);
    return out;
}

}
