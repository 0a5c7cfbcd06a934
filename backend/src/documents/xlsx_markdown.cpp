#include "documents/xlsx_markdown.h"

#include "documents/text_bound.h"
#include "documents/xlsx_workbook.h"
#include "platform/utf8.h"

#include <fmt/format.h>

namespace kesmor::documents {
namespace {

// Repeated rows from this many on are written once with their count.
constexpr std::size_t FOLDED_RUN = 3;

// The most of a sheet's name that the note of a cut repeats.
constexpr std::size_t MAX_NOTED_NAME_CHARACTERS = 100;

using RowTexts = std::vector<std::string_view>;

// The rows of a sheet's range one after another, every row as wide as the
// range, cells it lacks empty.
class RowCursor {
public:
    explicit RowCursor(SheetCells const& sheet)
        : m_sheet(sheet)
    {
    }

    RowTexts next()
    {
        RowTexts texts(m_sheet.columns);
        auto row = m_sheet.first_row + m_row++;
        auto const& cells = m_sheet.cells;
        for (; m_cell < cells.size() && cells[m_cell].row == row; ++m_cell)
            texts[cells[m_cell].column - m_sheet.first_column] = m_sheet.text_of(cells[m_cell]);
        return texts;
    }

private:
    SheetCells const& m_sheet;
    std::uint32_t m_row = 0;
    std::size_t m_cell = 0;
};

void append_row(std::string& out, RowTexts const& texts)
{
    out += "| ";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out += " | ";
        out += texts[i];
    }
    out += " |";
}

// Where the text stands: the sheet and its row (counted from 1 as the sheet
// counts them; 0 for the heading alone) that the last whole piece ended with.
struct TablePlace {
    std::size_t sheet = 0;
    std::uint32_t row = 0;
};

// Every line of a table is a piece of the bound's text: false, place at the
// last row kept, once the bound is reached.
class TableWriter {
public:
    TableWriter(std::string& out, TextBound& bound)
        : m_out(out)
        , m_bound(bound)
    {
    }

    bool end_heading(std::size_t sheet)
    {
        if (!m_bound.piece_ended(m_out))
            return false;
        m_place = { sheet, 0 };
        return true;
    }

    bool append_table(std::size_t index, SheetCells const& sheet);

    TablePlace place() const { return m_place; }

private:
    bool end_row(std::size_t sheet, std::uint32_t row)
    {
        if (!m_bound.piece_ended(m_out))
            return false;
        m_place = { sheet, row };
        return true;
    }
    bool append_run(std::size_t sheet, std::uint32_t first_row, RowTexts const& texts, std::size_t count);

    std::string& m_out;
    TextBound& m_bound;
    TablePlace m_place;
};

// Rows first_row to first_row + count - 1, all alike.
bool TableWriter::append_run(std::size_t sheet, std::uint32_t first_row, RowTexts const& texts, std::size_t count)
{
    if (count >= FOLDED_RUN) {
        append_row(m_out, texts);
        m_out += " *(x" + std::to_string(count) + ")*\n";
        return end_row(sheet, first_row + static_cast<std::uint32_t>(count) - 1);
    }
    for (std::size_t i = 0; i < count; ++i) {
        append_row(m_out, texts);
        m_out += '\n';
        if (!end_row(sheet, first_row + static_cast<std::uint32_t>(i)))
            return false;
    }
    return true;
}

bool TableWriter::append_table(std::size_t index, SheetCells const& sheet)
{
    auto& out = m_out;
    // Each cell's text and its " | ", each row's "| " and " |\n".
    out.reserve(out.size() + sheet.texts.size() + 3 * sheet.span() + 4 * sheet.rows);
    RowCursor rows(sheet);
    auto header = rows.next();
    append_row(out, header);
    out += "\n|";
    for (std::size_t i = 0; i < header.size(); ++i)
        out += " --- |";
    out += '\n';
    auto const first = sheet.first_row + 1;
    if (!end_row(index, first))
        return false;
    if (sheet.rows < 2)
        return true;
    // The header never joins a run of data rows.
    auto run = rows.next();
    std::size_t count = 1;
    auto run_start = first + 1;
    for (std::uint32_t row = 2; row < sheet.rows; ++row) {
        auto texts = rows.next();
        if (texts == run) {
            ++count;
            continue;
        }
        if (!append_run(index, run_start, run, count))
            return false;
        run = std::move(texts);
        count = 1;
        run_start = first + row;
    }
    return append_run(index, run_start, run, count);
}

}

Result<std::string> extract_xlsx_markdown(std::filesystem::path const& path, std::size_t max_characters)
{
    auto workbook = KESMOR_TRY(XlsxWorkbook::open(path));
    std::string out;
    TextBound bound(out, max_characters);
    TableWriter writer(out, bound);
    SheetLimits left { MAX_TABLE_CELLS, MAX_TABLE_TEXT_BYTES };
    auto const& names = workbook.sheet_names();
    auto full = [&] {
        auto place = writer.place();
        // A name as long as the bound would make the note as long again.
        auto sheet = utf8::prefix(names[place.sheet], MAX_NOTED_NAME_CHARACTERS);
        utf8::trim_white_space_in_place(out);
        return out
            + cut_note(bound,
                place.row == 0 ? fmt::format("sheet \"{}\"", sheet)
                               : fmt::format("row {} of sheet \"{}\"", place.row, sheet));
    };
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (!out.empty())
            out += "\n---\n";
        out += "## Sheet: " + names[index] + "\n\n";
        auto sheet = workbook.read_sheet(index, left);
        if (!sheet) {
            if (workbook.over_limit())
                return sheet.release_error();
            // Said where the table would stand, so that a sheet too large to
            // show is not taken for an empty one.
            out += sheet.error().message + "\n";
        }
        if (!writer.end_heading(index))
            return full();
        if (!sheet || sheet->rows == 0)
            continue;
        left.cells -= sheet->span();
        left.text_bytes -= sheet->texts.size();
        if (!writer.append_table(index, sheet.value()))
            return full();
    }
    utf8::trim_white_space_in_place(out);
    return out;
}

}
