#pragma once

#include "platform/result.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// The cipher of stored secret values: AES-256-GCM without associated data.
// An encrypted value is the Base64 text of nonce (12 bytes), ciphertext (as
// long as the plaintext) and tag (16 bytes). Any thread.
namespace kesmor::crypto {

inline constexpr std::size_t KEY_BYTES = 32;
inline constexpr std::size_t SALT_BYTES = 32;
inline constexpr std::size_t NONCE_BYTES = 12;
inline constexpr std::size_t TAG_BYTES = 16;
inline constexpr int KEY_ITERATIONS = 100000;

using CipherKey = std::array<unsigned char, KEY_BYTES>;
using Salt = std::array<unsigned char, SALT_BYTES>;

// The current key: PBKDF2-HMAC-SHA256 of the machine password under the salt.
Result<CipherKey> derive_current_key(std::string_view password, Salt const& salt);

// The key of older releases: SHA-256 of the password followed by the suffix.
// Only decryption uses it.
Result<CipherKey> derive_legacy_key(std::string_view password, std::string_view suffix);

// Encrypts under a fresh random nonce, so equal plaintexts give different
// texts. Errors: "Failed to create cipher: {}", "Encryption failed: {}".
Result<std::string> encrypt_with_key(std::string_view plaintext, CipherKey const& key);

// Errors: "Failed to create cipher: {}", "Failed to decode base64: {}",
// "Invalid encrypted data" (under 12 bytes), "Decryption failed (wrong key or
// corrupted data)", "Invalid UTF-8: {}".
Result<std::string> decrypt_with_key(std::string_view encoded, CipherKey const& key);

}
