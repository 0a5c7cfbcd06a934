#include "identity/key_text.h"

#include "child_process.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kesmor::identity {
namespace {

// Python hashes bytes with SipHash-1-3, under the all-zero key once hash
// randomisation is off: an independent implementation to check against.
std::uint64_t reference_hash(std::string const& text)
{
    std::string hex;
    for (unsigned char c : text)
        hex += fmt::format("{:02x}", c);
    auto result = testing::run_command({ "/usr/bin/env", "PYTHONHASHSEED=0", "/usr/bin/python3", "-c",
        "import sys\n"
        "assert sys.hash_info.algorithm == 'siphash13', sys.hash_info.algorithm\n"
        "print(hash(bytes.fromhex(sys.argv[1]) + b'\\xff') % 2**64)\n",
        hex });
    EXPECT_EQ(result.status, 0);
    return std::stoull(result.output);
}

TEST(KeyText, HashIsSipHash13OfTheTextAndTerminator)
{
    // Python gives every empty text the hash 0, so the table has none.
    for (std::string text : std::vector<std::string> { "kesmor:DESKTOP-7QK2M1", "a", "exactly8", "seven77",
             "caf\xC3\xA9 \xF0\x9F\x94\x91", std::string(200, 'z') })
        EXPECT_EQ(hash_text(text), reference_hash(text)) << text;
}

TEST(KeyText, KeyTextIsTheHashThenItsComplement)
{
    auto text = derive_key_text("7710515acc7f7933", "public");
    ASSERT_EQ(text.size(), 32u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
    std::uint64_t high = std::stoull(text.substr(0, 16), nullptr, 16);
    std::uint64_t low = std::stoull(text.substr(16), nullptr, 16);
    EXPECT_EQ(low, ~high);
    EXPECT_EQ(high, hash_text("7710515acc7f7933:public"));
    EXPECT_NE(derive_key_text("7710515acc7f7933", PUBLIC_LABEL), derive_key_text("7710515acc7f7933", SIGNING_LABEL));
}

// Identity files written by earlier runs depend on these staying the same.
TEST(KeyText, SeedAndKeysOfAMachineNeverChange)
{
    auto seed = identity_seed("DESKTOP-7QK2M1");
    EXPECT_EQ(seed, "7710515acc7f7933");
    EXPECT_EQ(derive_key_text(seed, PUBLIC_LABEL), "fed90af9b6f918740126f5064906e78b");
    EXPECT_EQ(derive_key_text(seed, SIGNING_LABEL), "8cf8e6ba9ba769c4730719456458963b");
    // Zero-padded to 16 digits whatever the hash.
    for (std::string name : { "a", "b", "c", "d", "e", "f", "g", "h", "unknown" })
        EXPECT_EQ(identity_seed(name).size(), 16u);
}

}
}
