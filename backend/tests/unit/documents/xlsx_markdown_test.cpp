/*
 * Builds small xlsx archives in memory and compares the Markdown that extract_xlsx_markdown makes
 * of them with the exact expected text. The string helpers produce cells, row wraps them, and
 * workbook puts the rows into worksheet parts together with the workbook, relationship and shared
 * string parts. Most cases go through one parameterized test as archive entries plus expected
 * output. The separate XlsxFileTest tests write or generate files themselves, for inputs that are
 * not zip archives, that are very large, or that come from openpyxl. A recurring distinction is
 * whether a problem fails the whole extraction or only replaces one sheet's table with an error
 * text.
 */
#include "documents/xlsx_markdown.h"

#include "archive_case.h"
#include "child_process.h"
#include "temp_dir.h"
#include "zip_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace kesmor::documents {
namespace {

using kesmor::testing::write_zip;
using kesmor::testing::zip_text;
using kesmor::testing::ZipEntry;
using testing::ArchiveCase;
using ::testing::StartsWith;

constexpr std::string_view DECLARATION = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr std::string_view MAIN_NAMESPACE = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";

// One worksheet to build. The name and rows go into the XML unescaped, so markup characters in
// them must already be valid XML.
struct Sheet {
    std::string name;
    std::string rows;      // the <row> elements
    std::string part = {}; // its file under xl/worksheets, "sheet{n}.xml" when empty
};

// A workbook of the given sheets, stored in the order given, with its shared
// strings when there are any.
std::vector<ZipEntry> workbook(std::vector<Sheet> const& sheets, std::vector<std::string> const& shared = {})
{
    // Each sheet is tied together by three pieces that must agree: the <sheet> element carries an
    // r:id, the relationship with that Id names the target file, and the part is stored under that
    // file name. The first sheet gets rId1 and sheet1.xml, the second rId2 and sheet2.xml.
    std::string list, relationships;
    std::vector<ZipEntry> parts;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        auto id = "rId" + std::to_string(i + 1);
        auto file = sheets[i].part.empty() ? "sheet" + std::to_string(i + 1) + ".xml" : sheets[i].part;
        list += R"(<sheet name=")" + sheets[i].name + R"(" sheetId=")" + std::to_string(i + 1) + R"(" r:id=")" + id
            + R"("/>)";
        relationships += R"(<Relationship Id=")" + id
            + R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/)"
            + file + R"("/>)";
        parts.push_back(zip_text("xl/worksheets/" + file,
            std::string(DECLARATION) + "<worksheet " + std::string(MAIN_NAMESPACE) + "><sheetData>" + sheets[i].rows
                + "</sheetData></worksheet>"));
    }
    // Callers index into the result, so the order matters: entry 0 is the workbook, entry 1 its
    // relationships, then the shared strings if there are any, then the sheets. Without shared
    // strings the first sheet is therefore entry 2; with them it is entry 3.
    std::vector<ZipEntry> entries {
        zip_text("xl/workbook.xml",
            std::string(DECLARATION) + "<workbook " + std::string(MAIN_NAMESPACE)
                + R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)" + list
                + "</sheets></workbook>"),
        zip_text("xl/_rels/workbook.xml.rels",
            std::string(DECLARATION)
                + R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                + relationships + "</Relationships>"),
    };
    if (!shared.empty()) {
        // An item that begins with "<" is taken as a complete <si> element, which lets a case
        // supply rich text runs. Anything else is plain text and gets wrapped here.
        std::string items;
        for (auto const& item : shared)
            items += item.starts_with("<") ? item : "<si><t>" + item + "</t></si>";
        entries.push_back(zip_text("xl/sharedStrings.xml",
            std::string(DECLARATION) + "<sst " + std::string(MAIN_NAMESPACE) + ">" + items + "</sst>"));
    }
    entries.insert(entries.end(), parts.begin(), parts.end());
    return entries;
}

// Cells: a number, a shared string, a cell of another type.
std::string num(std::string_view ref, std::string_view value)
{
    // There is no t attribute, so the cell has the default numeric type. The value is passed as
    // text to keep spellings such as "7.0" or "1E+20" exactly as a case writes them.
    return "<c r=\"" + std::string(ref) + "\"><v>" + std::string(value) + "</v></c>";
}
std::string shared(std::string_view ref, int index)
{
    // With t="s" the value is a zero-based index into the shared strings, not the text itself.
    // Nothing checks the index here, so a case can point past the end of the table.
    return "<c r=\"" + std::string(ref) + "\" t=\"s\"><v>" + std::to_string(index) + "</v></c>";
}
std::string typed(std::string_view ref, std::string_view type, std::string_view value)
{
    return "<c r=\"" + std::string(ref) + "\" t=\"" + std::string(type) + "\"><v>" + std::string(value) + "</v></c>";
}
std::string inline_text(std::string_view ref, std::string_view text)
{
    // Inline text sits in <is><t> rather than <v>, so these cells need no shared string part.
    return "<c r=\"" + std::string(ref) + "\" t=\"inlineStr\"><is><t>" + std::string(text) + "</t></is></c>";
}
std::string row(int number, std::string const& cells)
{
    return "<row r=\"" + std::to_string(number) + "\">" + cells + "</row>";
}

class XlsxMarkdownTest : public ::testing::TestWithParam<ArchiveCase> {};

TEST_P(XlsxMarkdownTest, WritesEachSheetAsATable)
{
    testing::expect_extracted(GetParam(), [](auto const& path) { return extract_xlsx_markdown(path); });
}

// Puts the values one below another in column A, starting at row 1. This is how the repeated_rows
// case gets its runs: five equal "a" rows fold into one marked *(x5)*, while two equal "b" rows
// stay two rows.
std::string column(std::vector<std::string> const& values)
{
    std::string rows;
    for (std::size_t i = 0; i < values.size(); ++i)
        rows += row(int(i) + 1, inline_text("A" + std::to_string(i + 1), values[i]));
    return rows;
}

// The first table row becomes the header. The table covers the smallest box around cells that have
// values: B2 and D3 give three columns and two rows, and the valueless C3 adds nothing. Cells
// without references continue from the previous one. Number spellings are normalized, so 7.0 shows
// as 7 and 1E+20 is written out in full. A shared index past the table, 7 with two strings, leaves
// the cell blank. A1 together with XFD1048576 spans 16384 x 1048576 cells, about 17 billion
// against a limit of 10 million, although only two are stored.
INSTANTIATE_TEST_SUITE_P(Cases, XlsxMarkdownTest,
    ::testing::Values(
        ArchiveCase { "two_sheets",
            workbook({ { "First", row(1, shared("A1", 0) + shared("B1", 1)) + row(2, num("A2", "1") + num("B2", "2")) },
                         { "Second", row(1, shared("A1", 0)) } },
                { "name", "value" }),
            "## Sheet: First\n\n| name | value |\n| --- | --- |\n| 1 | 2 |\n\n---\n## Sheet: Second\n\n| name |\n| --- |" },
        ArchiveCase { "repeated_rows",
            workbook({ { "Runs", column({ "H", "a", "a", "a", "a", "a", "b", "b", "H", "a" }) } }),
            "## Sheet: Runs\n\n| H |\n| --- |\n| a | *(x5)*\n| b |\n| b |\n| H |\n| a |" },
        ArchiveCase { "cell_kinds",
            workbook({ { "Kinds",
                           row(1,
                               shared("A1", 0) + num("B1", "7.0") + num("C1", "3.5") + num("D1", "0.30000000000000004")
                                   + num("E1", "1E+20") + typed("F1", "e", "#DIV/0!") + typed("G1", "b", "1")
                                   + typed("H1", "b", "0") + inline_text("I1", "inline") + typed("J1", "str", "formula")
                                   + typed("K1", "d", "2024-01-31T00:00:00") + num("L1", "18446744073709551616")
                                   + num("M1", "-2.5") + num("N1", "45322")) } },
                { "a|b" }),
            "## Sheet: Kinds\n\n| a\\|b | 7 | 3.5 | 0.30000000000000004 | 100000000000000000000 | [#DIV/0!] | true | false | "
            "inline | formula | 2024-01-31T00:00:00 | 18446744073709551616 | -2.5 | 45322 |\n"
            "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |" },
        ArchiveCase { "rich_shared_strings",
            workbook({ { "Rich", row(1, shared("A1", 0) + shared("B1", 1) + shared("C1", 7)) + row(2, num("A2", "1")) } },
                { "<si><r><t xml:space=\"preserve\">Hel</t></r><r><rPr><b/></rPr><t>lo</t></r><rPh><t>PHONETIC</t></rPh></si>",
                    "<si><t/></si>" }),
            "## Sheet: Rich\n\n| Hello |  |  |\n| --- | --- | --- |\n| 1 |  |  |" },
        ArchiveCase { "empty_sheets",
            workbook({ { "Empty", "" }, { "Valueless", row(1, "<c r=\"A1\"/><c r=\"B2\" t=\"s\"/>") } }),
            "## Sheet: Empty\n\n\n---\n## Sheet: Valueless" },
        ArchiveCase { "used_range_is_the_box_of_valued_cells",
            workbook({ { "Box", row(2, inline_text("B2", "x")) + row(3, "<c r=\"C3\"/>" + num("D3", "1")) } }),
            "## Sheet: Box\n\n| x |  |  |\n| --- | --- | --- |\n|  |  | 1 |" },
        ArchiveCase { "cells_without_references_follow_on",
            workbook({ { "Flow", "<row><c><v>1</v></c><c><v>2</v></c></row><row><c><v>3</v></c></row>" } }),
            "## Sheet: Flow\n\n| 1 | 2 |\n| --- | --- |\n| 3 |  |" },
        ArchiveCase { "far_cells_answer_the_limit_and_the_next_sheet_shows",
            workbook({ { "Far", row(1, num("A1", "1")) + row(1048576, num("XFD1048576", "2")) },
                { "Near", row(1, num("A1", "3")) } }),
            "## Sheet: Far\n\nFailed to open XLSX: the sheet spans more than 10000000 cells or 268435456 bytes of text\n\n---\n## Sheet: Near\n\n| 3 |\n| --- |" },
        ArchiveCase { "sheets_in_workbook_order",
            [] {
                auto entries = workbook({ { "Alpha", row(1, num("A1", "1")) }, { "Beta", row(1, num("A1", "2")) } });
                // Without shared strings entry 0 is the workbook and entry 3 is Beta's part. Alpha
                // must still come first, so the output order has to follow the <sheets> list and
                // not the archive.
                std::swap(entries[0], entries[3]);  // Beta's part before the workbook
                return entries;
            }(),
            "## Sheet: Alpha\n\n| 1 |\n| --- |\n\n---\n## Sheet: Beta\n\n| 2 |\n| --- |" },
        ArchiveCase { "a_broken_sheet_answers_its_error",
            [] {
                auto entries = workbook({ { "Broken", row(1, num("A1", "1")) }, { "Fine", row(1, num("A1", "2")) } });
                // Entry 2 is the first sheet's part, replaced by XML that breaks off inside a row.
                // The workbook still lists both sheets, so the error takes the place of Broken's
                // table and Fine is written as usual.
                entries[2].content = { { "<worksheet><sheetData><row>" } };
                return entries;
            }(),
            "## Sheet: Broken\n\nFailed to open XLSX: Extra content at the end of the document\n\n---\n## Sheet: Fine\n\n| 2 |\n| --- |" },
        ArchiveCase { "a_sheet_without_a_part",
            [] {
                auto entries = workbook({ { "Gone", row(1, num("A1", "1")) } });
                // The last entry is the only sheet's part. The workbook and its relationships keep
                // naming it, which is why the message can give the full part path.
                entries.pop_back();
                return entries;
            }(),
            "## Sheet: Gone\n\nFailed to open XLSX: the part xl/worksheets/sheet1.xml is missing" },
        ArchiveCase { "no_workbook", { zip_text("xl/worksheets/sheet1.xml", "<worksheet/>") },
            "Failed to open XLSX: the workbook has no part xl/workbook.xml", true },
        ArchiveCase { "malformed_workbook", { zip_text("xl/workbook.xml", "<workbook><sheets></workbook>") },
            "Failed to open XLSX: Opening and ending tag mismatch", true }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(XlsxFileTest, FilesThatAreNoWorkbooksFail)
{
    kesmor::testing::TempDir temp;
    auto not_zip = temp / "notes.xlsx";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the extraction opens the file.
    std::ofstream(not_zip) << "plain words";
    // Only the prefix is compared here; the rest of the message for a file that is no archive is
    // left open.
    EXPECT_THAT(extract_xlsx_markdown(not_zip).error().message, StartsWith("Failed to open XLSX: "));
    EXPECT_EQ(extract_xlsx_markdown(temp / "missing.xlsx").error().message,
        "Failed to open XLSX: No such file or directory");
}

TEST(XlsxFileTest, ASheetInflatingPastItsLimitFailsTheWorkbook)
{
    kesmor::testing::TempDir temp;
    auto path = temp / "bomb.xlsx";
    auto entries = workbook({ { "Big", "" } });
    std::string rows;
    for (int i = 0; i < 1000; ++i)
        rows += "<row/>";
    // The rows string holds 1000 times the six bytes of "<row/>", so 6000 bytes. Repeated 12,000
    // times that is 72,000,000 bytes, just over the limit of 67,108,864.
    entries[2].content = { { "<worksheet><sheetData>" }, { rows, 12'000 } };
    write_zip(path, entries);
    auto text = extract_xlsx_markdown(path);
    // Unlike a malformed sheet, whose error appears under its own heading, an entry past the
    // inflation limit makes the whole extraction fail.
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().message, "Failed to open XLSX: an entry inflates to more than 67108864 bytes");
}

TEST(XlsxFileTest, SharedStringsRepeatedPastTheTextLimitAnswerTheLimit)
{
    kesmor::testing::TempDir temp;
    auto path = temp / "repeats.xlsx";
    // 300 cells naming one string of a megabyte: a small file, 300 MB of text.
    std::string cells;
    for (int i = 1; i <= 300; ++i)
        cells += row(i, shared("A" + std::to_string(i), 0));
    // The string is 1,048,576 bytes long, so 256 cells reach 268,435,456 bytes exactly and the
    // 257th goes over. The file stays small because the string is stored once.
    write_zip(path, workbook({ { "Big", cells }, { "Small", row(1, num("A1", "1")) } }, { std::string(1 << 20, 'x') }));
    auto text = extract_xlsx_markdown(path);
    // The text limit is answered inside the sheet's section. The extraction as a whole succeeds
    // and Small is still written.
    ASSERT_TRUE(text.ok()) << text.error().message;
    EXPECT_EQ(text.value(),
        "## Sheet: Big\n\nFailed to open XLSX: the sheet spans more than 10000000 cells or 268435456 bytes of "
        "text\n\n---\n## Sheet: Small\n\n| 1 |\n| --- |");
}

TEST(XlsxFileTest, ReadsAWorkbookWrittenByAnotherProgram)
{
    kesmor::testing::TempDir temp;
    auto path = temp / "book.xlsx";
    auto script = R"(
import sys, openpyxl
book = openpyxl.Workbook()
sales = book.active
sales.title = "Vendas"
for values in (["Nome", "Valor", "Pago"], ["Ana", 3.5, True], ["Bia", 7, False], ["Olá | Ü", 0.1, None]):
    sales.append(values)
notes = book.create_sheet("Notas")
notes["B2"] = "só isto"
book.save(sys.argv[1])
)";
    // With -c, Python puts "-c" into sys.argv[0], so the path arrives as sys.argv[1], where the
    // script reads it.
    auto made = kesmor::testing::run_command({ "/usr/bin/python3", "-c", script, path.string() });
    // Stops here if the script could not run, for example because openpyxl is not installed, and
    // shows its output instead of a confusing extraction error.
    ASSERT_EQ(made.status, 0) << made.output;

    auto text = extract_xlsx_markdown(path);
    ASSERT_TRUE(text.ok()) << text.error().message;
    // True and False become lower-case words, None an empty cell, and the pipe inside "Olá | Ü" is
    // escaped so that it does not split the column. Notas has a value only in B2, so its table is
    // that single cell.
    EXPECT_EQ(text.value(),
        "## Sheet: Vendas\n\n"
        "| Nome | Valor | Pago |\n| --- | --- | --- |\n| Ana | 3.5 | true |\n| Bia | 7 | false |\n| Olá \\| Ü | 0.1 |  |\n"
        "\n---\n## Sheet: Notas\n\n| só isto |\n| --- |");
}

}
}
