/*
 * Derives keys and turns secret text into Base64 values and back with OpenSSL. Both directions set
 * up the context in two steps, first cipher and key, then the nonce, and both rely on the same
 * layout of nonce, ciphertext and tag in one buffer. Decryption hands out text only after the tag
 * has matched and the bytes have proved to be UTF-8. The functions share no state: each call makes
 * its own context, which is freed on every return.
 */
#include "commands/crypto/value_cipher.h"

#include "commands/crypto/openssl_error.h"
#include "platform/base64.h"
#include "platform/utf8.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

namespace kesmor::crypto {
namespace {

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

unsigned char const* bytes_of(std::string_view text)
{
    return reinterpret_cast<unsigned char const*>(text.data());
}
unsigned char* bytes_of(std::string& text)
{
    return reinterpret_cast<unsigned char*>(text.data());
}

Result<CipherContext> new_cipher_context()
{
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        return Error { "Failed to create cipher: " + take_openssl_error() };
    return context;
}

}

Result<CipherKey> derive_current_key(std::string_view password, Salt const& salt)
{
    CipherKey key {};
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
            static_cast<int>(salt.size()), KEY_ITERATIONS, EVP_sha256(), static_cast<int>(key.size()), key.data())
        != 1)
        return Error { "Key derivation failed: " + take_openssl_error() };
    return key;
}

Result<CipherKey> derive_legacy_key(std::string_view password, std::string_view suffix)
{
    std::string input;
    input.reserve(password.size() + suffix.size());
    input.append(password).append(suffix);
    CipherKey key {};
    unsigned int length = 0;
    // The outcome is kept in a flag so that the joined copy of the password is wiped before either
    // return.
    bool done = EVP_Digest(input.data(), input.size(), key.data(), &length, EVP_sha256(), nullptr) == 1;
    OPENSSL_cleanse(input.data(), input.size());
    if (!done || length != key.size())
        return Error { "Key derivation failed: " + take_openssl_error() };
    return key;
}

Result<std::string> encrypt_with_key(std::string_view plaintext, CipherKey const& key)
{
    auto context = KESMOR_TRY(new_cipher_context());
    // The nonce is left out here and set by the second init call, which passes null for cipher and
    // key to keep these.
    if (EVP_EncryptInit_ex2(context.get(), EVP_aes_256_gcm(), key.data(), nullptr, nullptr) != 1)
        return Error { "Failed to create cipher: " + take_openssl_error() };

    // One buffer holds all three parts, so nothing is joined afterwards. For 5 bytes of plaintext
    // it has 12 + 5 + 16 = 33 bytes, with the body at offset 12 and the tag at 17.
    std::string sealed(NONCE_BYTES + plaintext.size() + TAG_BYTES, '\0');
    auto* nonce = bytes_of(sealed);
    auto* body = nonce + NONCE_BYTES;
    auto* tag = body + plaintext.size();
    if (RAND_bytes(nonce, static_cast<int>(NONCE_BYTES)) != 1)
        return Error { "Encryption failed: " + take_openssl_error() };

    int written = 0;
    int tail = 0;
    // The order matters: the tag exists only after the final call. GCM does not pad, so the
    // ciphertext must be exactly as long as the plaintext, or it would not fill the gap before the
    // tag.
    if (EVP_EncryptInit_ex2(context.get(), nullptr, nullptr, nonce, nullptr) != 1
        || EVP_EncryptUpdate(context.get(), body, &written, bytes_of(plaintext), static_cast<int>(plaintext.size()))
            != 1
        || EVP_EncryptFinal_ex(context.get(), body + written, &tail) != 1
        || static_cast<std::size_t>(written + tail) != plaintext.size()
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TAG_BYTES), tag) != 1)
        return Error { "Encryption failed: " + take_openssl_error() };
    return base64::encode(sealed);
}

Result<std::string> decrypt_with_key(std::string_view encoded, CipherKey const& key)
{
    auto context = KESMOR_TRY(new_cipher_context());
    if (EVP_DecryptInit_ex2(context.get(), EVP_aes_256_gcm(), key.data(), nullptr, nullptr) != 1)
        return Error { "Failed to create cipher: " + take_openssl_error() };

    auto sealed = base64::decode(encoded);
    if (!sealed.ok())
        return Error { "Failed to decode base64: " + sealed.error().message };
    std::string_view data = sealed.value();
    // Under 12 bytes there is not even a nonce. From 12 to 27 bytes the tag cannot be complete,
    // and that is reported like a failed decryption. 28 bytes are a valid empty plaintext.
    if (data.size() < NONCE_BYTES)
        return Error { "Invalid encrypted data" };
    Error const rejected { "Decryption failed (wrong key or corrupted data)" };
    if (data.size() < NONCE_BYTES + TAG_BYTES)
        return rejected;

    // The reverse of the layout above: of 33 bytes, the body is the 5 from offset 12 and the tag
    // the last 16.
    auto body = data.substr(NONCE_BYTES, data.size() - NONCE_BYTES - TAG_BYTES);
    std::array<unsigned char, TAG_BYTES> tag {};
    std::copy_n(bytes_of(data.substr(data.size() - TAG_BYTES)), TAG_BYTES, tag.begin());

    std::string plaintext(body.size(), '\0');
    int written = 0;
    int tail = 0;
    // The expected tag must be set before the final call, because that call compares it. Until
    // then the plaintext buffer holds unverified bytes.
    if (EVP_DecryptInit_ex2(context.get(), nullptr, nullptr, bytes_of(data), nullptr) != 1
        || EVP_DecryptUpdate(
               context.get(), bytes_of(plaintext), &written, bytes_of(body), static_cast<int>(body.size()))
            != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TAG_BYTES), tag.data()) != 1
        || EVP_DecryptFinal_ex(context.get(), bytes_of(plaintext) + written, &tail) != 1) {
        // The bytes decrypted before the tag failed are not to be trusted.
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        // The text is dropped on purpose: whichever step failed, the caller gets the same message.
        take_openssl_error();
        return rejected;
    }

    // The tag has matched by now, so a failure here means that the encrypted bytes were not text,
    // and not that the key was wrong.
    if (auto bad = utf8::find_invalid(plaintext)) {
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        return Error { fmt::format("Invalid UTF-8: invalid sequence at byte {}", *bad) };
    }
    return plaintext;
}

}
