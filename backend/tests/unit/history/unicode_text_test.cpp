#include "history/unicode_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kesmor::history {
namespace {

    struct TrimCase {
        char const* name;
        std::string text;
        std::string trimmed;
        friend void PrintTo(TrimCase const& c, std::ostream* out) { *out << c.name; }
    };

    class Trim : public ::testing::TestWithParam<TrimCase> { };

    TEST_P(Trim, RemovesWhiteSpaceAtBothEndsOnly)
    {
        EXPECT_EQ(trim_white_space(GetParam().text), GetParam().trimmed);
    }

    INSTANTIATE_TEST_SUITE_P(Cases, Trim,
        ::testing::Values(TrimCase { "ascii", " \t\r\n a b \v\f", "a b" },
            TrimCase { "unicode_spaces", "\u00a0\u2028\u3000título\u0085\u202f\u205f\u1680", "título" },
            TrimCase { "only_spaces", "\u2000 \u200a", "" }, TrimCase { "empty", "", "" },
            TrimCase { "zero_width_space_is_kept", "\u200bx\u200b", "\u200bx\u200b" },
            TrimCase { "accented_edges_kept", "été", "été" },
            TrimCase { "stray_continuation_byte_kept", "\x80 ", "\x80" },
            TrimCase { "cut_sequence_at_end_kept", "a \xE3\x80", "a \xE3\x80" },
            TrimCase { "invalid_lead_byte_kept", " \xFF ", "\xFF" }),
        [](auto const& info) { return std::string(info.param.name); });

    TEST(FirstCharacters, CountsCodePoints)
    {
        EXPECT_EQ(first_characters("aé€𝄞b", 4), "aé€𝄞");
        EXPECT_EQ(first_characters("abc", 10), "abc");
        EXPECT_EQ(first_characters("abc", 0), "");
        // A byte that starts no character counts as one.
        EXPECT_EQ(first_characters("\xFF\xFFz", 2), "\xFF\xFF");
        EXPECT_EQ(first_characters("a\xE3\x80", 2), "a\xE3");
    }

}
}
