#pragma once

#include <string>
#include <string_view>

namespace kesmor::documents {

// One cell of a worksheet as the workbook reader gives it. The text is
// borrowed: it lives as long as the reader's strings.
struct SpreadsheetCell {
    enum class Kind {
        Empty,
        Number,        // every number, dates and times as their serial day number
        Text,
        Boolean,
        Error,         // text holds the code: "#DIV/0!"
        DateTimeText,  // an ISO 8601 date or time stored as text
    };

    Kind kind = Kind::Empty;
    double number = 0;
    bool boolean = false;
    std::string_view text;
};

// The cell as a Markdown table cell: numbers in plain decimal notation with
// the fewest digits that read back to the same value (3.0 is "3", whole values
// past the 64-bit range written out digit by digit, not-a-number "0"), text
// with "|" written "\|", "true" or "false", an error's code in square
// brackets, ISO text as it stands, empty as "".
std::string cell_to_text(SpreadsheetCell const& cell);

// cell_to_text appended to out.
void append_cell_text(std::string& out, SpreadsheetCell const& cell);

}
