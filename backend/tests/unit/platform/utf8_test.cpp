#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace kesmor::utf8 {
namespace {

constexpr char const* R = "\xEF\xBF\xBD";  // U+FFFD

struct Case {
    char const* name;
    std::string input;
    std::string expected;
    friend void PrintTo(Case const& c, std::ostream* out) { *out << c.name; }
};

class ReplaceInvalid : public ::testing::TestWithParam<Case> {};

TEST_P(ReplaceInvalid, ReplacesEachMaximalSubpart)
{
    EXPECT_EQ(replace_invalid(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplaceInvalid,
    ::testing::Values(Case { "ascii_with_controls", std::string("a\0b\n", 4), std::string("a\0b\n", 4) },
        Case { "accents_cjk_emoji", "Café 東京 😀", "Café 東京 😀" },
        Case { "largest_code_point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF" },
        Case { "lone_continuation", "a\x80z", std::string("a") + R + "z" },
        Case { "bytes_never_valid", "\xC0\xC1\xF5\xFF", std::string(R) + R + R + R },
        Case { "truncated_three_byte", "\xE6\x9D", R },
        Case { "truncated_then_ascii", "\xF0\x9F\x98x", std::string(R) + "x" },
        Case { "overlong_slash", "\xE0\x80\xAF", std::string(R) + R + R },
        Case { "surrogate", "\xED\xA0\x80", std::string(R) + R + R },
        Case { "above_u10ffff", "\xF4\x90\x80\x80", std::string(R) + R + R + R },
        Case { "lead_cut_by_lead", "\xE6\xE6\x9D\xB1", std::string(R) + "\xE6\x9D\xB1" }),
    [](auto const& info) { return std::string(info.param.name); });

}
}
