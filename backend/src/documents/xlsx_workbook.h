#pragma once

#include "documents/spreadsheet_cell.h"
#include "documents/zip_archive.h"
#include "platform/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kesmor::documents {

// A valued cell at its place, counted from 0, and where its table text
// (cell_to_text) lies in the sheet's texts.
struct SheetCell {
    std::uint32_t row = 0;
    std::uint32_t column = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

// A worksheet's used range: the smallest box holding every valued cell (all
// zero for a sheet without one), and those cells by row, then column.
struct SheetCells {
    std::uint32_t first_row = 0;
    std::uint32_t first_column = 0;
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    std::vector<SheetCell> cells;
    std::string texts;

    std::uint64_t span() const { return std::uint64_t(rows) * columns; }
    std::string_view text_of(SheetCell const& cell) const { return std::string_view(texts).substr(cell.offset, cell.length); }
};

// How much of a sheet read_sheet keeps: the cells its range spans, and the
// bytes of its cells' texts (which shared strings can make far larger than
// the sheet itself).
struct SheetLimits {
    std::uint64_t cells = 0;
    std::uint64_t text_bytes = 0;
};

// An XLSX workbook read straight from its ZIP parts: the sheets of
// xl/workbook.xml in their order, found through its relationships, and the
// shared strings, whose rich-text runs are joined and whose phonetic runs are
// left out. Cell kinds: numbers (n, the default), shared strings (s), formula
// text (str), inline strings (inlineStr), booleans (b), errors (e) and ISO
// dates (d). A shared-string index that names no string reads as "". Every
// error text starts "Failed to open XLSX: ". One thread at a time.
class XlsxWorkbook {
public:
    static Result<XlsxWorkbook> open(std::filesystem::path const& path, InflateLimits limits = {});

    std::vector<std::string> const& sheet_names() const { return m_sheet_names; }

    // The used range of the sheet at index. Fails when its part is missing or
    // malformed, or when it passes a limit.
    Result<SheetCells> read_sheet(std::size_t index, SheetLimits limits);

    // True once a read passed an inflate limit: the workbook as a whole is
    // then too large.
    bool over_limit() const { return m_zip.over_limit(); }

private:
    explicit XlsxWorkbook(ZipArchive zip);
    Result<void> read_parts();

    ZipArchive m_zip;
    std::vector<std::string> m_sheet_names;
    std::vector<std::string> m_sheet_parts;  // the sheet's part name, lower-cased; empty when unknown
    std::vector<std::string> m_shared_strings;
};

}
