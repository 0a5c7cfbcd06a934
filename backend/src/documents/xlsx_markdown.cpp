#include "documents/xlsx_markdown.h"

#include "documents/xlsx_workbook.h"
#include "platform/utf8.h"

namespace kesmor::documents {
namespace {

// Repeated rows from this many on are written once with their count.
constexpr std::size_t FOLDED_RUN = 3;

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

void append_run(std::string& out, RowTexts const& texts, std::size_t count)
{
    if (count >= FOLDED_RUN) {
        append_row(out, texts);
        out += " *(x" + std::to_string(count) + ")*\n";
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        append_row(out, texts);
        out += '\n';
    }
}

void append_table(std::string& out, SheetCells const& sheet)
{
    // Each cell's text and its " | ", each row's "| " and " |\n".
    out.reserve(out.size() + sheet.texts.size() + 3 * sheet.span() + 4 * sheet.rows);
    RowCursor rows(sheet);
    auto header = rows.next();
    append_row(out, header);
    out += "\n|";
    for (std::size_t i = 0; i < header.size(); ++i)
        out += " --- |";
    out += '\n';
    if (sheet.rows < 2)
        return;
    // The header never joins a run of data rows.
    auto run = rows.next();
    std::size_t count = 1;
    for (std::uint32_t row = 2; row < sheet.rows; ++row) {
        auto texts = rows.next();
        if (texts == run) {
            ++count;
            continue;
        }
        append_run(out, run, count);
        run = std::move(texts);
        count = 1;
    }
    append_run(out, run, count);
}

}

Result<std::string> extract_xlsx_markdown(std::filesystem::path const& path)
{
    auto workbook = KESMOR_TRY(XlsxWorkbook::open(path));
    std::string out;
    SheetLimits left { MAX_TABLE_CELLS, MAX_TABLE_TEXT_BYTES };
    auto const& names = workbook.sheet_names();
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (!out.empty())
            out += "\n---\n";
        out += "## Sheet: " + names[index] + "\n\n";
        auto sheet = workbook.read_sheet(index, left);
        if (!sheet) {
            if (workbook.over_limit())
                return sheet.release_error();
            continue;
        }
        if (sheet->rows == 0)
            continue;
        left.cells -= sheet->span();
        left.text_bytes -= sheet->texts.size();
        append_table(out, sheet.value());
    }
    utf8::trim_white_space_in_place(out);
    return out;
}

}
