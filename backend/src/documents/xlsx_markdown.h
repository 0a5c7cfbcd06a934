#pragma once

#include "documents/text_bound.h"
#include "platform/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace kesmor::documents {

// What the tables of one workbook may hold, all sheets together: the cells
// they span and the bytes of their cells' texts. A sheet that does not fit
// what is left keeps its heading without a table.
inline constexpr std::uint64_t MAX_TABLE_CELLS = 10'000'000;
inline constexpr std::uint64_t MAX_TABLE_TEXT_BYTES = std::uint64_t(256) << 20;

// Every sheet of a workbook as "## Sheet: {name}" and a Markdown table of its
// used range, sheets parted by "---". The first row is the table's header;
// three or more equal data rows in a row are written once with "*(x{n})*". A
// sheet that cannot be read (one too large to show among them) has its error
// text in place of its table. Rows are written while the text stays within
// max_characters; the text then ends with cut_note naming the last row kept,
// "row {n} of sheet "{name}"" (n as the sheet counts its rows), or "sheet
// "{name}"" when only its heading was kept. Error: "Failed to open XLSX: {}",
// also for a workbook that inflates past its limits.
Result<std::string> extract_xlsx_markdown(
    std::filesystem::path const& path, std::size_t max_characters = MAX_DOCUMENT_CHARACTERS);

}
