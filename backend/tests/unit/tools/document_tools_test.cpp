/*
 * Builds small real DOCX, PDF and XLSX files in a temporary folder and reads them back through the
 * document tools. Each answer is a record with the extracted text, a display line with its
 * character count, and the file name. Further tests cover how long a result is cached, which
 * arguments and paths are refused, and how the name is cut from a path.
 */
#include "commands/tools/document_tools.h"

#include "native_tool_fixture.h"
#include "pdf_drawing.h"
#include "zip_writer.h"

#include <gtest/gtest.h>

namespace kesmor::tools {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::NativeToolFixture;

// Wraps the text in a single paragraph and run. It is inserted without escaping, so it must not
// contain XML markup such as & or <.
std::string docx_of(std::string_view text)
{
    return R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>)"
        + std::string(text) + "</w:t></w:r></w:p></w:body></w:document>";
}

TEST(DocumentToolsTest, EachToolAnswersItsRecordWithTheCharacterCount)
{
    NativeToolFixture fixture;
    auto docx = fixture.temp / "olá.docx";
    kesmor::testing::write_zip(docx, { kesmor::testing::zip_text("word/document.xml", docx_of("Olá")) });
    auto pdf = fixture.temp / "report.pdf";
    kesmor::testing::draw_pdf(pdf, { { "RESUMO" } });
    auto xlsx = fixture.temp / "book.xlsx";
    // The sheet is found in two steps: its r:id in the workbook is looked up in the relationships,
    // whose target names the worksheet part.
    kesmor::testing::write_zip(xlsx,
        { kesmor::testing::zip_text("xl/workbook.xml", "<workbook><sheets><sheet name=\"S\" r:id=\"r1\" "
                                                       "xmlns:r=\"urn:r\"/></sheets></workbook>"),
            kesmor::testing::zip_text("xl/_rels/workbook.xml.rels",
                "<Relationships><Relationship Id=\"r1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"),
            kesmor::testing::zip_text("xl/worksheets/sheet1.xml",
                "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>5</v></c></row></sheetData></worksheet>") });

    // The count is in characters, not bytes: "Olá" has 3 characters but takes 4 bytes in UTF-8.
    EXPECT_EQ(fixture.run("read_docx", json { { "path", docx.string() } }).value(),
        (json { { "_content", "Olá" }, { "_display", "📝 `olá.docx` (3 caracteres)" }, { "_filename", "olá.docx" } }));
    // The count includes the added headings and line breaks: 13 for "# PDF Content", 2 breaks and
    // 9 for "## RESUMO" make 24.
    EXPECT_EQ(fixture.run("read_pdf", json { { "path", pdf.string() } }).value(),
        (json { { "_content", "# PDF Content\n\n## RESUMO" }, { "_display", "📄 `report.pdf` (24 caracteres)" },
            { "_filename", "report.pdf" } }));
    EXPECT_EQ(fixture.run("read_xlsx", json { { "path", xlsx.string() } }).value(),
        (json { { "_content", "## Sheet: S\n\n| 5 |\n| --- |" }, { "_display", "📊 `book.xlsx` (26 caracteres)" },
            { "_filename", "book.xlsx" } }));
}

TEST(DocumentToolsTest, ARepeatWithinThirtySecondsIsAnsweredFromTheCache)
{
    NativeToolFixture fixture;
    auto docx = fixture.temp / "notes.docx";
    kesmor::testing::write_zip(docx, { kesmor::testing::zip_text("word/document.xml", docx_of("first")) });
    json args { { "path", docx.string() } };
    auto first = fixture.run("read_docx", args);
    ASSERT_TRUE(first.ok()) << first.error().message;

    // With the file gone, only the cache can still give the answer.
    std::filesystem::remove(docx);
    fixture.advance(29s);
    EXPECT_EQ(fixture.run("read_docx", args).value(), first.value());
    // Now exactly 30 s after the store, the entry has expired. The hit at 29 s did not extend its
    // life.
    fixture.advance(1s);
    EXPECT_EQ(fixture.run("read_docx", args).error().message, "Failed to open file: No such file or directory");
}

struct RefusalCase {
    std::string_view name;
    std::string tool;
    json args;
    std::string error;
};

// GoogleTest finds this function through the argument's namespace and prints the name instead of
// the whole case.
void PrintTo(RefusalCase const& c, std::ostream* out)
{
    *out << c.name;
}

class DocumentRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(DocumentRefusalTest, AnswersTheError)
{
    NativeToolFixture fixture;
    auto result = fixture.run(GetParam().tool, GetParam().args);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, GetParam().error);
    // An error must not take up a cache entry.
    EXPECT_EQ(fixture.cache.size(), 0u);
}

// None of these paths has to exist, since they are refused before a file is opened. The system
// folder's message names the folder, not the file asked for.
INSTANTIATE_TEST_SUITE_P(Cases, DocumentRefusalTest,
    ::testing::Values(RefusalCase { "missing_path", "read_pdf", json::object(), "Missing path" },
        RefusalCase { "path_of_another_type", "read_docx", json { { "path", 3 } }, "Missing path" },
        RefusalCase { "traversal", "read_xlsx", json { { "path", "/tmp/../etc/book.xlsx" } }, "Path traversal not allowed" },
        RefusalCase { "system_folder", "read_pdf", json { { "path", "/etc/report.pdf" } }, "Path not allowed: /etc" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(DocumentToolsTest, TheFileNameIsTheLastComponent)
{
    EXPECT_EQ(file_name_text("/home/ana/relatório.pdf"), "relatório.pdf");
    EXPECT_EQ(file_name_text("plain.docx"), "plain.docx");
    // The byte 0xff is never valid in UTF-8, so it is replaced by U+FFFD, which keeps the name
    // usable in JSON.
    EXPECT_EQ(file_name_text("/home/ana/bad\xff.xlsx"), "bad\ufffd.xlsx");
    // A path that ends in a slash has an empty last component.
    EXPECT_EQ(file_name_text("/home/ana/"), "");
}

}
}
