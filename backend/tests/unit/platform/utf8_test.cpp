/*
 * Checks the UTF-8 helpers on well-formed and ill-formed bytes. One table runs each input through
 * replacement, the search for the first bad sequence, the validity test and the character count,
 * so the four have to agree on where a broken piece starts and ends. A second table gives the same
 * text to both white-space trimmers, and a plain test covers cutting by characters and by bytes.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kesmor::utf8 {
namespace {

std::string const R = "\xEF\xBF\xBD";  // U+FFFD

struct Case {
    char const* name;
    std::string input;
    std::string expected;
    // Empty for well-formed input, otherwise where the first bad sequence starts: 2 for "ok"
    // followed by a cut sequence.
    std::optional<std::size_t> first_invalid;
    std::size_t characters;
    friend void PrintTo(Case const& c, std::ostream* out) { *out << c.name; }
};

class IllFormed : public ::testing::TestWithParam<Case> {};

TEST_P(IllFormed, FindsReplacesAndCountsEachMaximalSubpart)
{
    auto const& c = GetParam();
    EXPECT_EQ(replace_invalid(c.input), c.expected);
    EXPECT_EQ(find_invalid(c.input), c.first_invalid);
    // Text counts as valid exactly when replacement changes nothing, which also holds for a real
    // U+FFFD in the input.
    EXPECT_EQ(is_valid(c.input), c.input == c.expected);
    EXPECT_EQ(length(c.input), c.characters);
}

// E2 82 is a correct start of a three-byte character, so the pair becomes one U+FFFD. In E0 80 AF
// the 80 may not follow E0, so each byte is replaced alone, giving three. The text with a NUL
// passes its length, since a bare literal would end there.
INSTANTIATE_TEST_SUITE_P(Cases, IllFormed,
    ::testing::Values(Case { "ascii", "abc", "abc", std::nullopt, 3 },
        Case { "ascii_with_controls", std::string("a\0b\n", 4), std::string("a\0b\n", 4), std::nullopt, 4 },
        Case { "accents_cjk_emoji", "Café 東京 😀", "Café 東京 😀", std::nullopt, 9 },
        Case { "largest_code_point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", std::nullopt, 1 },
        Case { "real_replacement_character_is_valid", R, R, std::nullopt, 1 },
        Case { "lone_continuation", "a\x80z", "a" + R + "z", 1, 3 },
        Case { "bytes_never_valid", "\xC0\xC1\xF5\xFF", R + R + R + R, 0, 4 },
        Case { "latin1_byte", "caf\xE9", "caf" + R, 3, 4 },
        Case { "truncated_at_the_end", "ok\xE2\x82", "ok" + R, 2, 3 },
        Case { "truncated_four_bytes_at_the_end", "a\xF0\x9F\x93", "a" + R, 1, 2 },
        Case { "truncated_sequence_is_one_character", "a\xE2\x82z", "a" + R + "z", 1, 3 },
        Case { "truncated_then_ascii", "\xF0\x9F\x98x", R + "x", 0, 2 },
        Case { "overlong_two_bytes", "\xC0\xAF", R + R, 0, 2 },
        Case { "overlong_three_bytes", "\xE0\x80\xAF", R + R + R, 0, 3 },
        Case { "surrogate", "\xED\xA0\x80", R + R + R, 0, 3 },
        Case { "above_u10ffff", "\xF4\x90\x80\x80", R + R + R + R, 0, 4 },
        Case { "lead_cut_by_lead", "\xE6\xE6\x9D\xB1", R + "\xE6\x9D\xB1", 0, 2 }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(Utf8Cut, CutsOnlyAtCharacterStarts)
{
    EXPECT_EQ(prefix("ação", 2), "aç");
    EXPECT_EQ(prefix("ab", 5), "ab");
    // The limit here is in bytes: "aç" takes three, so 2 falls inside the ç and the cut moves back
    // to "a".
    EXPECT_EQ(cut_bytes("aç", 2), "a");
    EXPECT_EQ(cut_bytes("aç", 3), "aç");
    EXPECT_EQ(cut_bytes("📄📄", 7), "📄");
}

struct TrimCase {
    char const* name;
    std::string text;
    std::string trimmed;
    friend void PrintTo(TrimCase const& c, std::ostream* out) { *out << c.name; }
};

class Trim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(Trim, RemovesWhiteSpaceAtBothEndsOnly)
{
    EXPECT_EQ(trim_white_space(GetParam().text), GetParam().trimmed);
    // The parameter is const, so the in-place variant works on a copy.
    std::string owned(GetParam().text);
    trim_white_space_in_place(owned);
    EXPECT_EQ(owned, GetParam().trimmed);
}

// E3 80 begins the ideographic space E3 80 80 but is incomplete, so it stays. Its literal is split
// before "a" because the hex escape would otherwise take that letter as a digit.
INSTANTIATE_TEST_SUITE_P(Cases, Trim,
    ::testing::Values(TrimCase { "ascii", " \t\r\n a b \v\f", "a b" },
        TrimCase { "unicode_spaces", "\u00a0\u2028\u3000título\u0085\u202f\u205f\u1680", "título" },
        TrimCase { "only_spaces", "\u2000 \u200a", "" }, TrimCase { "empty", "", "" },
        TrimCase { "zero_width_space_is_kept", "\u200bx\u200b", "\u200bx\u200b" },
        TrimCase { "accented_edges_kept", "été", "été" },
        TrimCase { "stray_continuation_byte_kept", "\x80 ", "\x80" },
        TrimCase { "cut_sequence_at_end_kept", "a \xE3\x80", "a \xE3\x80" },
        TrimCase { "cut_sequence_before_an_ascii_end", " \xE3\x80" "a \n", "\xE3\x80" "a" },
        TrimCase { "invalid_lead_byte_kept", " \xFF ", "\xFF" },
        TrimCase { "overlong_space_kept", "\xC0\xA0x\xE0\x80\x89", "\xC0\xA0x\xE0\x80\x89" }),
    [](auto const& info) { return std::string(info.param.name); });

}
}
