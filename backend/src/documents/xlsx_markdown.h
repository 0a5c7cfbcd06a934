#pragma once

#include "platform/result.h"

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
// sheet that cannot be read keeps its heading without a table. Error:
// "Failed to open XLSX: {}", also for a workbook that inflates past its
// limits.
Result<std::string> extract_xlsx_markdown(std::filesystem::path const& path);

}
