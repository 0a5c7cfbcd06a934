#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kesmor::identity {

// SipHash-1-3 under the all-zero key of the text's bytes followed by one byte
// 0xFF. Throws std::runtime_error when OpenSSL cannot compute it, which only
// a broken installation does.
std::uint64_t hash_text(std::string_view text);

// The seed of this machine's identity: 16 lower-case hexadecimal digits of
// hash_text of the product word, a colon and the machine name.
std::string identity_seed(std::string_view machine_name);

// 32 lower-case hexadecimal digits: hash_text of "seed:label", then its
// bitwise complement.
std::string derive_key_text(std::string_view seed, std::string_view label);

// The labels of the two key texts. These, and the seed's prefix, must never
// change once identity files exist.
inline constexpr std::string_view PUBLIC_LABEL = "public";
inline constexpr std::string_view SIGNING_LABEL = "signing";

}
