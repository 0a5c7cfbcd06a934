/*
 * Encrypts and decrypts text values under a key derived from the machine id and a salt file. Both
 * commands first get the current key, from the cache when password and salt still match.
 * Decryption falls back to a legacy key and then hands back a re-encrypted value for the caller to
 * store.
 */
#include "commands/crypto/crypto_commands.h"

#include "commands/crypto/salt_file.h"
#include "platform/console.h"
#include "platform/machine_id.h"

#include <nlohmann/json.hpp>

namespace kesmor::crypto {
namespace {

Result<std::string> machine_password(CryptoContext const& context)
{
    auto id = context.machine.machine_id();
    if (!id.ok())
        return Error { "Failed to get machine ID: " + id.error().message };
    return std::move(id).value();
}

}

nlohmann::json to_json(DecryptResult const& result)
{
    nlohmann::json out = nlohmann::json::object();
    out["plaintext"] = result.plaintext;
    // The field is present even without a migration, as null.
    out["new_encrypted"] = result.new_encrypted ? nlohmann::json(*result.new_encrypted) : nlohmann::json(nullptr);
    return out;
}

Result<CipherKey> value_cipher_key(CryptoContext& context)
{
    auto password = KESMOR_TRY(machine_password(context));
    // The salt is read before the cache lookup because it is part of the match: a changed salt
    // file leads to a new derivation.
    auto salt = KESMOR_TRY(read_or_create_salt(salt_file_path(context.folders)));
    if (auto cached = context.key_cache.find(password, salt))
        return *cached;
    // 100000 rounds: derived outside the cache lock, so a racing first call
    // derives the same key and stores an equal entry.
    auto key = KESMOR_TRY(derive_current_key(password, salt));
    context.key_cache.store(password, salt, key);
    return key;
}

Result<nlohmann::json> encrypt_value(EncryptValueArgs const& args, CryptoContext& context)
{
    auto key = KESMOR_TRY(value_cipher_key(context));
    return nlohmann::json(KESMOR_TRY(encrypt_with_key(args.plaintext, key)));
}

Result<nlohmann::json> decrypt_value(DecryptValueArgs const& args, CryptoContext& context)
{
    auto key = KESMOR_TRY(value_cipher_key(context));
    // The reason for a failure is dropped here, since any failure leads to the legacy attempt.
    if (auto plaintext = decrypt_with_key(args.encoded, key); plaintext.ok())
        return to_json(DecryptResult { std::move(plaintext).value(), std::nullopt });

    auto password = KESMOR_TRY(machine_password(context));
    auto legacy = derive_legacy_key(password, context.settings.legacy_key_suffix);
    if (!legacy.ok())
        return Error { "Decryption failed with both current and legacy keys" };
    auto plaintext = decrypt_with_key(args.encoded, legacy.value());
    if (!plaintext.ok())
        return Error { "Decryption failed with both current and legacy keys" };

    // The legacy key opened the value, so it is encrypted again under the current key. If that
    // fails, its error is returned instead of the plaintext.
    auto migrated = KESMOR_TRY(encrypt_with_key(plaintext.value(), key));
    console::out_line("crypto", "Migrated legacy encrypted value to new key");
    return to_json(DecryptResult { std::move(plaintext).value(), std::move(migrated) });
}

}
