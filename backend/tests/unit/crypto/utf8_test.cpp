/*
 * Runs each byte string of a table through find_invalid_utf8 and replace_invalid_utf8, so one row
 * pins both the byte offset of the first ill-formed sequence and the repaired text. Well-formed
 * input answers nullopt and comes back unchanged.
 */
#include "commands/crypto/utf8.h"

#include <gtest/gtest.h>

namespace kesmor::crypto {
namespace {

struct Utf8Case {
    char const* name;
    std::string text;
    std::optional<std::size_t> first_invalid;
    std::string replaced;
    friend void PrintTo(Utf8Case const& c, std::ostream* out) { *out << c.name; }
};

class Utf8 : public ::testing::TestWithParam<Utf8Case> { };

TEST_P(Utf8, FindsAndReplacesIllFormedSequences)
{
    auto const& c = GetParam();
    EXPECT_EQ(find_invalid_utf8(c.text), c.first_invalid);
    EXPECT_EQ(replace_invalid_utf8(c.text), c.replaced);
}

std::string const R = "\xEF\xBF\xBD";

// A sequence that began well and was cut off becomes one replacement, so E2 82 gives a single R.
// Bytes that cannot belong together get one R each: after E0 the byte 80 is out of range, so E0 80
// AF gives three.
INSTANTIATE_TEST_SUITE_P(Cases, Utf8,
    ::testing::Values(Utf8Case { "ascii", "host-01", std::nullopt, "host-01" },
        Utf8Case { "every_length", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91", std::nullopt,
            "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91" },
        Utf8Case { "highest_code_point", "\xF4\x8F\xBF\xBF", std::nullopt, "\xF4\x8F\xBF\xBF" },
        Utf8Case { "stray_continuation", "a\x80z", 1, "a" + R + "z" },
        Utf8Case { "overlong_slash", "\xC0\xAF", 0, R + R },
        Utf8Case { "overlong_three_bytes", "\xE0\x80\xAF", 0, R + R + R },
        Utf8Case { "surrogate", "\xED\xA0\x80", 0, R + R + R },
        Utf8Case { "above_the_last_plane", "\xF4\x90\x80\x80", 0, R + R + R + R },
        Utf8Case { "cut_off_at_the_end", "ok\xE2\x82", 2, "ok" + R },
        Utf8Case { "cut_off_before_ascii", "\xF0\x9F\x94z", 0, R + "z" },
        Utf8Case { "latin1_byte", "caf\xE9", 3, "caf" + R }),
    [](auto const& info) { return std::string(info.param.name); });

}
}
