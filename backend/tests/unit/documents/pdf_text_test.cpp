/*
 * Checks how text from a PDF becomes Markdown, first on plain strings and then on PDF files drawn
 * for the purpose. The string table passes text straight to pdf_text_markdown, so the line rules
 * can be pinned exactly. The file tests go through extract_pdf_markdown and cover several pages, a
 * page without text, files that cannot be read, and a file over the size limit.
 */
#include "documents/pdf_text.h"

#include "child_process.h"
#include "file_text.h"
#include "pdf_drawing.h"
#include "temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace kesmor::documents {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct LineCase {
    std::string_view name;
    std::string text;
    std::string markdown;
};

void PrintTo(LineCase const& c, std::ostream* out)
{
    *out << c.name;
}

class PdfLineRulesTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(PdfLineRulesTest, ShapesTheExtractedText)
{
    EXPECT_EQ(pdf_text_markdown(GetParam().text), GetParam().markdown);
}

std::string repeat(std::string_view text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// Ten letters eight times make 80 bytes, the first length that is too long for a heading of
// capitals; substr(1) gives the 79 that still qualify.
std::string const CAPITALS_80 = repeat("ABCDEFGHIJ", 8);
std::string const ACCENTED_40 = repeat("É", 40);

// A heading has a blank line on both sides, so INTRODUCTION followed by body text gives ##
// INTRODUCTION, an empty line and then the body. Without a colon at its end, a line needs
// capitals, blanks or ASCII punctuation throughout: a digit or « keeps it plain. Total 2024: has
// digits and lowercase letters and is a heading through its colon alone. The numeral Ⅳ is no
// letter, but Unicode counts it as uppercase.
INSTANTIATE_TEST_SUITE_P(Cases, PdfLineRulesTest,
    ::testing::Values(
        LineCase { "no_text", "", "# PDF Content" },
        LineCase { "capitals_are_a_heading", "INTRODUCTION\nbody text", "# PDF Content\n\n## INTRODUCTION\n\nbody text" },
        LineCase { "a_colon_makes_any_line_a_heading", "Total 2024:", "# PDF Content\n\n## Total 2024:" },
        LineCase { "a_lowercase_letter_keeps_it_plain", "Abc", "# PDF Content\n\nAbc" },
        LineCase { "a_digit_keeps_it_plain", "CHAPTER 2", "# PDF Content\n\nCHAPTER 2" },
        LineCase { "eighty_bytes_of_capitals_stay_plain", CAPITALS_80, "# PDF Content\n\n" + CAPITALS_80 },
        LineCase { "seventy_nine_are_a_heading", CAPITALS_80.substr(1), "# PDF Content\n\n## " + CAPITALS_80.substr(1) },
        // 40 characters of two bytes each.
        LineCase { "long_counts_bytes_not_characters", ACCENTED_40, "# PDF Content\n\n" + ACCENTED_40 },
        LineCase { "blank_lines_survive_one_each", "first line\n\n\nlast line\n",
            "# PDF Content\n\nfirst line\n\n\nlast line" },
        LineCase { "carriage_returns_belong_to_the_break", "ONE\r\ntwo\r\n", "# PDF Content\n\n## ONE\n\ntwo" },
        LineCase { "unicode_blanks_are_trimmed", "\u00a0\u2003TITLE\u3000\f", "# PDF Content\n\n## TITLE" },
        LineCase { "accented_capitals_are_capitals", "AÇÃO RÁPIDA", "# PDF Content\n\n## AÇÃO RÁPIDA" },
        LineCase { "accented_lowercase_is_not", "Olá", "# PDF Content\n\nOlá" },
        LineCase { "greek_and_roman_numeral_capitals", "ΑΒΓ Ⅳ", "# PDF Content\n\n## ΑΒΓ Ⅳ" },
        LineCase { "ascii_punctuation_qualifies", "--- * (A/B) ---", "# PDF Content\n\n## --- * (A/B) ---" },
        LineCase { "other_punctuation_does_not", "«TÍTULO»", "# PDF Content\n\n«TÍTULO»" }),
    [](auto const& info) { return std::string(info.param.name); });

class PdfFileTest : public ::testing::Test {
protected:
    // Each inner list is one page and each string one line on it; an empty list draws a page
    // without text.
    std::filesystem::path draw(std::string const& name, std::vector<std::vector<std::string>> const& pages)
    {
        auto path = temp / name;
        kesmor::testing::draw_pdf(path, pages);
        return path;
    }

    // GoogleTest makes a new fixture for every test, so each one has its own folder and file names
    // cannot collide.
    kesmor::testing::TempDir temp;
};

TEST_F(PdfFileTest, ReadsEveryPageThroughTheLineRules)
{
    auto path = draw("report.pdf",
        {
            { "INTRODUCTION", "Total 2024:", "Abc", CAPITALS_80, "", "Olá" },
            {},
            { "LAST PAGE" },
        });
    auto text = extract_pdf_markdown(path);
    ASSERT_TRUE(text.ok()) << text.error().message;
    // Only the start, one line in the middle and the end are compared. How many blank lines the
    // empty string and the empty second page leave behind stays open.
    EXPECT_THAT(text.value(), StartsWith("# PDF Content\n\n## INTRODUCTION\n\n## Total 2024:\n\nAbc\n" + CAPITALS_80 + "\n"));
    EXPECT_THAT(text.value(), HasSubstr("\nOlá\n"));
    EXPECT_THAT(text.value(), ::testing::EndsWith("## LAST PAGE"));
}

TEST_F(PdfFileTest, APdfWithoutTextIsTheTitleAlone)
{
    auto path = draw("blank.pdf", { {} });
    auto text = extract_pdf_markdown(path);
    ASSERT_TRUE(text.ok()) << text.error().message;
    EXPECT_EQ(text.value(), "# PDF Content");
}

TEST_F(PdfFileTest, FilesThatCannotBeReadFail)
{
    auto good = draw("good.pdf", { { "SOME TEXT" } });
    auto bytes = kesmor::testing::file_text(good);

    auto truncated = temp / "truncated.pdf";
    // A third of the file keeps the PDF header but loses the end, where a PDF keeps the trailer
    // that leads a reader to its objects.
    std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 3);
    auto not_pdf = temp / "notes.pdf";
    std::ofstream(not_pdf) << "just some words, not a PDF\n";
    auto locked = temp / "locked.pdf";
    // Needs the qpdf program on the machine. The user password is the one asked for on opening, so
    // the extraction, which is given none, must fail.
    auto qpdf = kesmor::testing::run_command(
        { "qpdf", "--encrypt", "user-secret", "owner-secret", "256", "--", good.string(), locked.string() });
    ASSERT_EQ(qpdf.status, 0) << qpdf.output;

    struct Case {
        std::filesystem::path path;
        std::string error;
    };
    // poppler's own complaints about the files stay off standard error.
    auto errors = temp / "stderr";
    // The swap is made on descriptor 2 itself, so it catches output from C and C++ streams alike.
    // The duplicate keeps the original so that it can be put back after the loop.
    int saved = ::dup(2);
    int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, 2);
    ::close(file);
    for (auto const& [path, error] : {
             Case { truncated, "Failed to extract PDF text: " },
             Case { not_pdf, "Failed to extract PDF text: " },
             Case { locked, "Failed to extract PDF text: the document is locked with a password" },
             Case { temp / "missing.pdf", "Failed to read file: No such file or directory" },
         }) {
        auto text = extract_pdf_markdown(path);
        ASSERT_FALSE(text.ok()) << path;
        EXPECT_THAT(text.error().message, StartsWith(error)) << path;
    }
    ::dup2(saved, 2);
    ::close(saved);
    // Standard error is back in place by now, and an empty file means that nothing was printed for
    // any of the four cases.
    EXPECT_EQ(kesmor::testing::file_text(errors), "");
}

TEST_F(PdfFileTest, AFileOverTheLimitIsRefusedUnread)
{
    auto huge = temp / "huge.pdf";
    // truncate needs an existing file, so an empty one is made first.
    std::ofstream(huge).close();
    // Sparse: the size without the disk space.
    ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(MAX_PDF_BYTES + 1)), 0);
    // The file is one byte over the limit and holds only zeros. Had it been read, the error would
    // speak of extracting text and not of the size.
    auto text = extract_pdf_markdown(huge);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().message, "Failed to read file: the file is larger than 268435456 bytes");
}

}
}
