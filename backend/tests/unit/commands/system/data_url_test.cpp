/*
 * Checks base64_data_url() against fixed encodings and, for long input, against the decoder of
 * OpenSSL.
 */
#include "commands/system/data_url.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <random>

namespace kesmor::commands::system {
namespace {

TEST(DataUrl, PadsTheLastGroup)
{
    EXPECT_EQ(base64_data_url("image/png", ""), "data:image/png;base64,");
    EXPECT_EQ(base64_data_url("image/png", "f"), "data:image/png;base64,Zg==");
    EXPECT_EQ(base64_data_url("image/png", "fo"), "data:image/png;base64,Zm8=");
    // The byte 0xff lies above the ASCII range and yields the slash of the base64 alphabet.
    EXPECT_EQ(base64_data_url("text/plain", "foo\xff"), "data:text/plain;base64,Zm9v/w==");
}

// Large inputs are encoded piece by piece; the pieces must join seamlessly.
TEST(DataUrl, LongInputDecodesToItself)
{
    // 200003 leaves a remainder of two when divided by three, so the text ends in one padding
    // sign.
    std::string bytes(200'003, '\0');
    std::mt19937 random(7);
    for (auto& byte : bytes)
        byte = static_cast<char>(random());
    auto url = base64_data_url("application/octet-stream", bytes);
    auto text = url.substr(url.find(',') + 1);
    ASSERT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
    std::string decoded(text.size() / 4 * 3, '\0');
    int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
        reinterpret_cast<unsigned char const*>(text.data()), static_cast<int>(text.size()));
    ASSERT_EQ(length, static_cast<int>(decoded.size()));
    // EVP_DecodeBlock counts padding as a zero byte and returns 200004, so the extra byte is cut
    // off.
    decoded.resize(bytes.size());
    EXPECT_EQ(decoded, bytes);
}

}
}
