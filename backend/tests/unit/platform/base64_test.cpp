/*
 * Checks encode and decode against one table of pairs, run in both directions, and then checks
 * that decode refuses texts that differ from the canonical padded form. The refusals are a
 * parameterised test, so a failing row is reported under its own name.
 */
#include "platform/base64.h"

#include <gtest/gtest.h>

namespace kesmor::base64 {
namespace {

struct Vector {
    std::string bytes;
    std::string text;
};

TEST(Base64, EncodesAndDecodesTheStandardVectors)
{
    // Lengths 0 to 6 pass through every padding state: one byte needs "==", two need "=", three
    // need none. The pair of NULs is given its length because a plain literal would end at the
    // first NUL.
    for (auto const& [bytes, text] : std::vector<Vector> { { "", "" }, { "f", "Zg==" }, { "fo", "Zm8=" },
             { "foo", "Zm9v" }, { "foob", "Zm9vYg==" }, { "fooba", "Zm9vYmE=" }, { "foobar", "Zm9vYmFy" },
             { "\xfb\xff\xbf", "+/+/" }, { std::string("\0\0", 2), "AAA=" } }) {
        EXPECT_EQ(encode(bytes), text);
        auto decoded = decode(text);
        ASSERT_TRUE(decoded.ok()) << text << ": " << decoded.error().message;
        EXPECT_EQ(decoded.value(), bytes);
    }
}

struct RejectedCase {
    char const* name;
    char const* text;
    friend void PrintTo(RejectedCase const& c, std::ostream* out) { *out << c.name; }
};

class Base64Rejects : public ::testing::TestWithParam<RejectedCase> { };

TEST_P(Base64Rejects, WhatIsNotCanonicalStandardBase64)
{
    auto decoded = decode(GetParam().text);
    // The message is built only when the expectation fails, so value() is called only on a decode
    // that succeeded.
    EXPECT_FALSE(decoded.ok()) << "decoded to " << decoded.value().size() << " bytes";
}

// One byte leaves four spare bits in the second letter. "Zg==" has them zero and "Zh==" sets the
// lowest, so a lax decoder would read both as "f".
INSTANTIATE_TEST_SUITE_P(Cases, Base64Rejects,
    ::testing::Values(RejectedCase { "padding_missing", "Zg" }, RejectedCase { "padding_short", "Zg=" },
        RejectedCase { "padding_bits_set_one", "Zh==" }, RejectedCase { "padding_bits_set_two", "Zm9=" },
        RejectedCase { "padding_in_the_middle", "Zg==Zg==" }, RejectedCase { "padding_only", "====" },
        RejectedCase { "three_padding", "Z===" }, RejectedCase { "padding_before_data", "Z=g=" },
        RejectedCase { "url_safe_letters", "-_-_" }, RejectedCase { "line_break", "Zm9v\nYmFy" },
        RejectedCase { "trailing_space", "Zm9v " }, RejectedCase { "leading_space", " Zm9v" },
        RejectedCase { "byte_above_ascii", "Zm9\xc3" }),
    [](auto const& info) { return std::string(info.param.name); });

}
}
