/*
 * Pins down how a user name is joined from a host name and an id. The table drives make_user_name
 * through host names with dots, symbols, other scripts and broken bytes, and a separate test
 * checks the limit of keep_alphanumeric.
 */
#include "identity/user_name.h"

#include <gtest/gtest.h>

namespace kesmor::identity {
namespace {

struct UserNameCase {
    char const* name;
    std::string machine_name;
    std::string id;
    std::string user_name;
    friend void PrintTo(UserNameCase const& c, std::ostream* out) { *out << c.name; }
};

class UserName : public ::testing::TestWithParam<UserNameCase> { };

// For example, "DESKTOP-7QK2M1" loses its hyphen and is cut to "DESKTOP7", and the id adds "7710",
// which gives "DESKTOP77710".
TEST_P(UserName, TakesEightLettersOrDigitsOfTheHostThenFourOfTheId)
{
    auto const& c = GetParam();
    EXPECT_EQ(make_user_name(c.machine_name, c.id), c.user_name);
}

// Both limits count characters, not bytes: "ÑandúМос" is eight characters in eleven or more bytes.
// In the last case the "(" also ends the hex escape, as "\xC3cd" would be read as one longer
// escape.
INSTANTIATE_TEST_SUITE_P(Cases, UserName,
    ::testing::Values(UserNameCase { "windows_style", "DESKTOP-7QK2M1", "7710515acc7f7933", "DESKTOP77710" },
        UserNameCase { "short_host", "vm", "7710515acc7f7933", "vm7710" },
        UserNameCase { "domain_cut_at_first_dot", "build-01.corp.example", "0a1b2c3d4e5f6071", "build010a1b" },
        UserNameCase { "leading_dot", ".hidden", "0a1b2c3d4e5f6071", "0a1b" },
        UserNameCase { "unknown_host", "unknown", "0a1b2c3d4e5f6071", "unknown0a1b" },
        UserNameCase { "short_id", "host", "ab", "hostab" },
        UserNameCase { "id_counted_in_characters", "host", "ação✓x", "hostação" },
        UserNameCase { "letters_of_any_script", "Ñandú-Москва-東京", "0a1b2c3d", "ÑandúМос0a1b" },
        UserNameCase { "other_numbers_count", "r²-Ⅻ-½-①", "0a1b", "r²Ⅻ½①0a1b" },
        UserNameCase { "combining_marks_that_are_alphabetic", "हिन्दी", "0a1b", "हिनदी0a1b" },
        UserNameCase { "symbols_and_emoji_skipped", "my_pc 🔑 #1!", "0a1b", "mypc10a1b" },
        UserNameCase { "ill_formed_bytes_skipped", "ab\xFF\xC3(cd", "0a1b", "abcd0a1b" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(KeepAlphanumeric, StopsAtTheLimit)
{
    EXPECT_EQ(keep_alphanumeric("a-b-c-d", 3), "abc");
    EXPECT_EQ(keep_alphanumeric("éééé", 2), "éé");
    EXPECT_EQ(keep_alphanumeric("abc", 0), "");
}

}
}
