#include "commands/tools/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kesmor::tools::utf8 {
namespace {

struct RepairCase {
    std::string_view name;
    std::string input;
    std::string repaired;
    std::size_t characters;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(RepairCase const& c, std::ostream* out)
{
    *out << c.name;
}

class Utf8RepairTest : public ::testing::TestWithParam<RepairCase> {};

TEST_P(Utf8RepairTest, ReplacesEachMaximalInvalidSubsequence)
{
    auto const& c = GetParam();
    EXPECT_EQ(valid(c.input), c.repaired);
    EXPECT_EQ(is_valid(c.input), c.input == c.repaired);
    EXPECT_EQ(length(c.input), c.characters);
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8RepairTest,
    ::testing::Values(RepairCase { "ascii", "abc", "abc", 3 },
        RepairCase { "accents_and_emoji", "ação 📄", "ação 📄", 6 },
        RepairCase { "real_replacement_character_is_valid", "\xEF\xBF\xBD", "\xEF\xBF\xBD", 1 },
        RepairCase { "lone_continuation", "a\x80z", "a\xEF\xBF\xBDz", 3 },
        RepairCase { "truncated_sequence_is_one_character", "a\xE2\x82z", "a\xEF\xBF\xBDz", 3 },
        RepairCase { "truncated_at_the_end", "a\xF0\x9F\x93", "a\xEF\xBF\xBD", 2 },
        RepairCase { "overlong_slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", 2 },
        RepairCase { "surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 3 },
        RepairCase { "beyond_unicode", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 4 }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(Utf8CutTest, CutsOnlyAtCharacterStarts)
{
    EXPECT_EQ(prefix("ação", 2), "aç");
    EXPECT_EQ(prefix("ab", 5), "ab");
    EXPECT_EQ(cut_bytes("aç", 2), "a");
    EXPECT_EQ(cut_bytes("aç", 3), "aç");
    EXPECT_EQ(cut_bytes("📄📄", 7), "📄");
}

}
}
