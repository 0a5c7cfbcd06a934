#pragma once

#include "platform/result.h"

#include <array>
#include <cstdint>
#include <string_view>

// Signatures in minisign's format, checked with Ed25519: a public key, and a
// signature file of four lines (an untrusted comment, the signature, a
// trusted comment, the global signature over the signature and the trusted
// comment). Signatures of the "ED" kind sign the BLAKE2b-512 hash of the
// file, those of the older "Ed" kind the file itself. Any thread.
namespace kesmor::services::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id {};
    std::array<std::uint8_t, 32> key {};
};

// A public key from the Base64 of a whole public-key file, the form the
// configuration holds ("untrusted comment: minisign public key …", then the
// key's line). The error names what is wrong.
Result<PublicKey> parse_public_key_file_base64(std::string_view text);

// Checks that signature_file signs message with key. Errors: "the signature
// is not in minisign's format: {}", "the signature was made with another key",
// "the signature does not match the file", "the signature's trusted comment
// does not match it".
Result<void> verify(PublicKey const& key, std::string_view message, std::string_view signature_file);

}
