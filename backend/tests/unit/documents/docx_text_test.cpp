/*
 * Builds small DOCX files out of XML fragments and ZIP entries and checks the text that
 * extract_docx_text draws from them. The table covers the text rules: how paragraphs become lines,
 * which parts are read and in what order, and what happens to references and broken XML. Separate
 * tests cover external entities, files that are no archives, and an entry that inflates past its
 * limit. The last test drives ZipArchive directly, with limits of a few hundred bytes, to check
 * how inflated bytes are counted for an entry and for the archive.
 */
#include "documents/docx_text.h"

#include "documents/zip_archive.h"

#include "archive_case.h"
#include "temp_dir.h"
#include "zip_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/resource.h>

namespace kesmor::documents {
namespace {

using kesmor::testing::write_zip;
using kesmor::testing::zip_text;
using kesmor::testing::ZipEntry;
using testing::ArchiveCase;
using ::testing::StartsWith;

constexpr std::string_view NAMESPACE = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";

// The doctype goes between the XML declaration and the root element, the only place where XML
// allows it. The body is inserted as markup without escaping.
std::string document(std::string_view body, std::string_view doctype = {})
{
    return std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") + std::string(doctype)
        + "<w:document " + std::string(NAMESPACE) + "><w:body>" + std::string(body) + "</w:body></w:document>";
}

// A header or footer part: a document of its own, with its own declaration.
std::string part(std::string_view root, std::string_view paragraphs)
{
    return std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") + "<w:" + std::string(root) + " "
        + std::string(NAMESPACE) + ">" + std::string(paragraphs) + "</w:" + std::string(root) + ">";
}

// The text is not escaped, so a case can pass references such as &amp; or a CDATA section and have
// the parser meet them as markup.
std::string paragraph(std::string_view text)
{
    return "<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>";
}

class DocxTextTest : public ::testing::TestWithParam<ArchiveCase> {};

TEST_P(DocxTextTest, ReadsTheBodyHeadersAndFooters)
{
    testing::expect_extracted(GetParam(), [](auto const& path) { return extract_docx_text(path); });
}

// A line break comes from a paragraph's separate end tag: <w:p></w:p> between A and B gives an
// empty line, while <w:p/> gives none. Parts come out in the order they are stored in the archive,
// so a footer stored first is read first. The styles entry is deliberately malformed, and the case
// passes only if that part is never parsed. A reference to a declared entity is dropped, which
// turns x&inner;y into xy.
INSTANTIATE_TEST_SUITE_P(Cases, DocxTextTest,
    ::testing::Values(
        ArchiveCase { "two_paragraphs", { zip_text("word/document.xml", document(paragraph("A") + paragraph("B"))) },
            "A\nB" },
        ArchiveCase { "a_table_of_one_row",
            { zip_text("word/document.xml",
                document("<w:tbl><w:tr><w:tc>" + paragraph("A") + "</w:tc><w:tc>" + paragraph("B")
                    + "</w:tc></w:tr></w:tbl>")) },
            "A\nB" },
        ArchiveCase { "runs_keep_their_blanks",
            { zip_text("word/document.xml",
                document(R"(<w:p><w:r><w:t xml:space="preserve">Hello </w:t></w:r><w:r><w:t>world</w:t></w:r></w:p>)")) },
            "Hello world" },
        ArchiveCase { "self_closing_paragraph_adds_nothing",
            { zip_text("word/document.xml", document(paragraph("A") + "<w:p/>" + paragraph("B"))) }, "A\nB" },
        ArchiveCase { "empty_paragraph_adds_a_line",
            { zip_text("word/document.xml", document(paragraph("A") + "<w:p></w:p>" + paragraph("B"))) },
            "A\n\nB" },
        ArchiveCase { "headers_and_footers_where_they_stand",
            { zip_text("word/header1.xml", part("hdr", paragraph("HEAD"))),
                zip_text("word/document.xml", document(paragraph("BODY"))),
                zip_text("word/styles.xml", "<not well-formed"),
                zip_text("word/footer1.xml", part("ftr", paragraph("FOOT"))) },
            "HEAD\nBODY\nFOOT" },
        ArchiveCase { "footer_stored_first", 
            { zip_text("word/footer2.xml", part("ftr", paragraph("FOOT"))),
                zip_text("word/document.xml", document(paragraph("BODY"))) },
            "FOOT\nBODY" },
        ArchiveCase { "header_only", { zip_text("word/header1.xml", part("hdr", paragraph("HEAD"))) }, "HEAD" },
        ArchiveCase { "backslashes_in_names", { zip_text("word\\document.xml", document(paragraph("BODY"))) }, "BODY" },
        ArchiveCase { "references_resolved", { zip_text("word/document.xml", document(paragraph("a &amp; &#233;&#x20AC;"))) },
            "a & é€" },
        ArchiveCase { "declared_entities_never_expanded",
            { zip_text("word/document.xml",
                document(paragraph("x&inner;y"), R"(<!DOCTYPE w:document [<!ENTITY inner "SECRET">]>)")) },
            "xy" },
        ArchiveCase { "character_data_sections_are_not_text",
            { zip_text("word/document.xml", document(paragraph("a<![CDATA[hidden]]>b"))) }, "ab" },
        ArchiveCase { "neither_body_header_nor_footer", { zip_text("docProps/app.xml", "<Properties/>") },
            "Invalid DOCX: word/document.xml not found", true },
        ArchiveCase { "mismatched_tag",
            { zip_text("word/document.xml", document("<w:p><w:r><w:t>A</w:r></w:p>")) },
            "XML parse error: Opening and ending tag mismatch: t line 1 and r", true },
        ArchiveCase { "undeclared_prefix_is_not_fatal",
            { zip_text("word/document.xml", "<w:document><w:body>" + paragraph("A") + "</w:body></w:document>") }, "A" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(DocxFileTest, ExternalEntitiesAndDtdsAreNeverLoaded)
{
    kesmor::testing::TempDir temp;
    auto secret = temp / "secret.txt";
    std::ofstream(secret) << "TOP-SECRET";
    auto dtd = temp / "evil.dtd";
    std::ofstream(dtd) << "<!ENTITY fromdtd \"DTD-SECRET\">";
    auto path = temp / "file.docx";

    auto external_entity = "<!DOCTYPE w:document [<!ENTITY ext SYSTEM \"file://" + secret.string() + "\">]>";
    // Here the entity is declared in the document itself, so the reference is legal and is dropped
    // without an error; the contents of the file it points to must not appear.
    write_zip(path, { zip_text("word/document.xml", document(paragraph("x&ext;y"), external_entity)) });
    auto text = extract_docx_text(path);
    ASSERT_TRUE(text.ok()) << text.error().message;
    EXPECT_EQ(text.value(), "xy");

    // Read, the external subset would declare the entity.
    auto external_subset = "<!DOCTYPE w:document SYSTEM \"file://" + dtd.string() + "\">";
    write_zip(path, { zip_text("word/document.xml", document(paragraph("x&fromdtd;y"), external_subset)) });
    // The failure is the proof: the entity is undefined only because the external DTD, which
    // declares it, was not read.
    EXPECT_EQ(extract_docx_text(path).error().message, "XML parse error: Entity 'fromdtd' not defined");
}

TEST(DocxFileTest, FilesThatAreNoArchivesFail)
{
    kesmor::testing::TempDir temp;
    auto not_zip = temp / "notes.docx";
    std::ofstream(not_zip) << "plain words";
    // A file that opens but holds no archive is told apart from one that cannot be read as a file
    // at all. Here only the start is compared, which leaves the reason after the colon open.
    EXPECT_THAT(extract_docx_text(not_zip).error().message, StartsWith("Failed to open DOCX archive: "));
    EXPECT_EQ(extract_docx_text(temp / "missing.docx").error().message,
        "Failed to open file: No such file or directory");
    EXPECT_EQ(extract_docx_text(temp.path()).error().message, "Failed to open file: Is a directory");
}

// Linux gives ru_maxrss in KiB. It is the highest value the process has reached and never falls,
// so a difference between two calls shows growth beyond the earlier peak.
long peak_memory_kib()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(DocxFileTest, AnEntryInflatingPastItsLimitFailsInFlatMemory)
{
    kesmor::testing::TempDir temp;
    auto path = temp / "bomb.docx";
    // About 100 KB stored, 72 MB inflated: runs that add no text, so only
    // the inflating itself could hold memory.
    std::string runs;
    // Each run is 6 bytes, so this makes 6,000 bytes, and 12,000 repeats make 72,000,000, more
    // than the limit of 67,108,864. The elements are left open because the limit is met before the
    // end matters.
    for (int i = 0; i < 1000; ++i)
        runs += "<w:r/>";
    write_zip(path, { { "word/document.xml", { { "<w:document><w:body><w:p>" }, { runs, 12'000 } } } });
    // Makes sure the entry really was stored compressed, so that the memory measured later cannot
    // come from a large file.
    ASSERT_LT(std::filesystem::file_size(path), 200'000u);

    // Taken after the archive is written, so the memory used for building it is not counted
    // against the extraction.
    auto before = peak_memory_kib();
    auto text = extract_docx_text(path);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().message, "Failed to read XML entry: an entry inflates to more than 67108864 bytes");
    // The bound is 16 MiB, far below the 72 MB of inflated data, so holding the whole entry in
    // memory would fail here.
    EXPECT_LT(peak_memory_kib() - before, 16 * 1024);
}

TEST(ZipArchiveTest, CountsInflatedBytesByEntryAndByArchive)
{
    kesmor::testing::TempDir temp;
    auto path = temp / "three.zip";
    write_zip(path,
        { zip_text("a", std::string(600, 'a')), zip_text("b", std::string(600, 'b')),
            zip_text("c", std::string(600, 'c')) });
    // Reads the current entry to its end in steps of at most 100 bytes. A read of 0 bytes ends the
    // loop, so an entry of 600 bytes takes at least seven reads; an error leaves the lambda at
    // once through KESMOR_TRY.
    auto read_all = [](ZipArchive& zip) -> Result<std::size_t> {
        char buffer[100];
        std::size_t total = 0;
        while (auto got = KESMOR_TRY(zip.read(buffer, sizeof buffer)))
            total += got;
        return total;
    };
    // Four different prefixes show which stage an error came from; both limits are reported under
    // the one for data.
    ZipErrorTexts texts { "file: ", "archive: ", "entry: ", "data: " };

    // An entry of exactly 600 bytes is still within its limit. For the archive, a and c together
    // make 1200 bytes, which passes 1000 while c is being read.
    auto zip = ZipArchive::open(path, texts, { .entry_bytes = 600, .archive_bytes = 1000 });
    ASSERT_TRUE(zip.ok()) << zip.error().message;
    EXPECT_EQ(zip->next_entry()->value(), "a");
    EXPECT_EQ(read_all(zip.value()).value(), 600u);
    // An entry left unread is skipped, not inflated.
    EXPECT_EQ(zip->next_entry()->value(), "b");
    EXPECT_EQ(zip->next_entry()->value(), "c");
    auto over = read_all(zip.value());
    EXPECT_EQ(over.error().message, "data: the archive inflates to more than 1000 bytes");
    EXPECT_TRUE(zip->over_limit());
    // The call itself succeeds and holds an empty optional, which means there is no further entry.
    EXPECT_FALSE(zip->next_entry()->has_value());

    // The limit is now one byte less than the entry, and the archive limit is far away, so only
    // the entry limit can be what fails.
    auto small = ZipArchive::open(path, texts, { .entry_bytes = 599, .archive_bytes = 10'000 });
    ASSERT_TRUE(small.ok());
    ASSERT_TRUE(small->next_entry().ok());
    EXPECT_EQ(read_all(small.value()).error().message, "data: an entry inflates to more than 599 bytes");
    // Rewinding starts again at the first entry.
    ASSERT_TRUE(small->rewind().ok());
    // The read before this one ended in an error, so this also shows that the error does not
    // outlast a rewind.
    EXPECT_EQ(small->next_entry()->value(), "a");
}

}
}
