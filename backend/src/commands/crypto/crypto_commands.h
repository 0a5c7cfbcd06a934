#pragma once

#include "commands/crypto/key_cache.h"
#include "commands/crypto/value_cipher.h"
#include "platform/result.h"
#include "value_cipher_config.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace kesmor::platform {
class KnownFolders;
class MachineId;
}

// The commands that encrypt and decrypt stored secret values with a key bound
// to this machine: derived from the machine id and the salt file of the
// application's data folder.
namespace kesmor::crypto {

// What the commands need. Start-up builds one for the whole process; the
// folders and machine outlive it. Any thread: the key cache has its own lock.
struct CryptoContext {
    platform::KnownFolders const& folders;
    platform::MachineId const& machine;
    config::ValueCipherConfig settings;
    KeyCache key_cache {};
};

struct EncryptValueArgs {
    std::string plaintext;
};

struct DecryptValueArgs {
    std::string encoded;
};

// The answer of decrypt_value. new_encrypted holds the plaintext encrypted
// under the current key when only the legacy key could decrypt it; the
// caller stores it in place of the old value.
struct DecryptResult {
    std::string plaintext;
    std::optional<std::string> new_encrypted;
};

// {"new_encrypted": text or null, "plaintext": text}.
nlohmann::json to_json(DecryptResult const& result);

// The current key. The machine id and the salt file are read on every call;
// only the derivation is cached. Errors: "Failed to get machine ID: {}" and
// those of read_or_create_salt.
Result<CipherKey> value_cipher_key(CryptoContext& context);

// The encrypted value as a JSON text, or the errors of value_cipher_key and
// encrypt_with_key.
Result<nlohmann::json> encrypt_value(EncryptValueArgs const& args, CryptoContext& context);

// A DecryptResult. Any value that neither key opens fails with "Decryption
// failed with both current and legacy keys"; the errors of value_cipher_key
// pass unchanged, and "Failed to get machine ID: {}" when the id cannot be
// read again for the legacy key.
Result<nlohmann::json> decrypt_value(DecryptValueArgs const& args, CryptoContext& context);

}
