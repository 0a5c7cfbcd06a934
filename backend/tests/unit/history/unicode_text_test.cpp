#include "history/unicode_text.h"

#include <gtest/gtest.h>

namespace kesmor::history {
namespace {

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
