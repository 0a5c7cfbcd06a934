/*
 * Checks how TextBound holds a growing text to a number of characters. The table plays the part of
 * an extractor: it appends pieces, reports to the bound after each character or each piece, and
 * stops when the bound says no. The last test sees the same rule at work in extract_pdf_markdown,
 * where the pieces are pages.
 */
#include "documents/text_bound.h"

#include "documents/pdf_text.h"
#include "pdf_drawing.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

namespace kesmor::documents {
namespace {

    // Adds each piece whole (or, when growing is set, one character at a time)
    // to a text that starts with start; what stays, and the note.
    struct BoundCase {
        std::string_view name;
        std::string start;
        std::vector<std::string> pieces;
        // Counted in characters, not bytes, and the start text counts too: # and a blank leave
        // room for four more when max is 6.
        std::size_t max;
        bool growing;
        std::string kept;
        std::string note;
    };

    void PrintTo(BoundCase const& c, std::ostream* out)
    {
        *out << c.name;
    }

    class TextBoundTest : public ::testing::TestWithParam<BoundCase> { };

    TEST_P(TextBoundTest, KeepsWholePiecesWithinTheBound)
    {
        auto const& c = GetParam();
        std::string text = c.start;
        TextBound bound(text, c.max);
        for (auto const& piece : c.pieces) {
            if (c.growing) {
                // Appends one whole UTF-8 character per round. Continuation bytes have the form
                // 10xxxxxx, so for é, which is C3 A9, end moves past A9 and the bound never sees
                // half a character.
                for (std::size_t pos = 0; pos < piece.size();) {
                    auto end = pos + 1;
                    while (end < piece.size() && (static_cast<unsigned char>(piece[end]) & 0xC0) == 0x80)
                        ++end;
                    text.append(piece, pos, end - pos);
                    pos = end;
                    if (!bound.piece_growing(text))
                        break;
                }
            } else {
                text += piece;
            }
            // This runs even after piece_growing has refused, since that break leaves only the
            // inner loop; the false answer here is what stops the remaining pieces.
            if (!bound.piece_ended(text))
                break;
        }
        EXPECT_EQ(text, c.kept);
        EXPECT_EQ(bound.full() ? cut_note(bound, "piece") : "", c.note);
    }

    // A piece that passes the bound is taken out whole if an earlier one stays: ab plus cdé makes
    // 5 characters, the f is one too many, and the text falls back to ab. A first piece has
    // nothing to fall back to, so it is cut at the bound, and the note says within instead of
    // after.
    INSTANTIATE_TEST_SUITE_P(Cases, TextBoundTest,
        ::testing::Values(BoundCase { "pieces_within_the_bound_stay", "# ", { "ab", "cd" }, 6, false, "# abcd", "" },
            BoundCase { "the_piece_that_passes_is_taken_out", "# ", { "ab", "cd", "e" }, 6, false, "# abcd",
                "\n\n[Text cut after piece: the document holds more than 6 characters]" },
            BoundCase { "characters_count_not_bytes", "", { "éé", "éé", "é" }, 4, false, "éééé",
                "\n\n[Text cut after piece: the document holds more than 4 characters]" },
            BoundCase { "a_first_piece_too_long_is_cut_at_the_bound", "# ", { "aéiou", "x" }, 5, false, "# aéi",
                "\n\n[Text cut within piece: the document holds more than 5 characters]" },
            BoundCase { "a_growing_piece_stops_at_the_bound", "", { "ab", "cdéfgh" }, 5, true, "ab",
                "\n\n[Text cut after piece: the document holds more than 5 characters]" },
            BoundCase { "a_growing_first_piece_is_cut", "", { "abcdéfgh" }, 5, true, "abcdé",
                "\n\n[Text cut within piece: the document holds more than 5 characters]" }),
        [](auto const& info) { return std::string(info.param.name); });

    TEST(PdfBound, AFirstPagePastTheBoundIsCutWithinIt)
    {
        kesmor::testing::TempDir temp;
        auto path = temp / "wide.pdf";
        kesmor::testing::draw_pdf(path, { { "one long line of lower case text" }, { "second page" } });
        auto text = extract_pdf_markdown(path, 20);
        ASSERT_TRUE(text.ok()) << text.error().message;
        // The title and its two line breaks take 15 of the 20 characters, which leaves five for
        // the page: one l. The note itself is not counted.
        EXPECT_EQ(text.value(),
            "# PDF Content\n\none l\n\n[Text cut within page 1 of 2: the document holds more than 20 characters]");
    }

}
}
