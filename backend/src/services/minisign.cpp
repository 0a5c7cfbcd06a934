/*
 * Reads minisign public keys and checks signature files against them with OpenSSL. Both inputs are
 * split into lines, and the Base64 lines are decoded and held to exact lengths before fixed
 * offsets are used on them. Verification goes from format to key id to the message signature, and
 * finally to the global signature that covers the trusted comment. It succeeds only when both
 * signatures match.
 */
#include "services/minisign.h"

#include "platform/base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kesmor::services::minisign {
namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
constexpr std::size_t SIGNATURE_BYTES = 64;
constexpr std::size_t BLAKE2B_512_BYTES = 64;

// The lines of a small text file, without their "\n" or "\r\n"; a last line
// without a break counts too.
std::vector<std::string_view> lines_of(std::string_view text)
{
    // The views point into text, so the caller must keep it alive while using them. "a\n" gives
    // one line, not a second empty one.
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// These deleters let the OpenSSL objects be released on every return path.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// A failure to set up OpenSSL also gives false, so callers cannot tell it from a signature that
// does not match.
bool ed25519_verifies(PublicKey const& key, std::string_view message, std::string_view signature)
{
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
    // No digest is named because Ed25519 does its own hashing; OpenSSL accepts it only through the
    // one-shot call below, with the whole message at once.
    if (!pkey || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<unsigned char const*>(signature.data()), signature.size(),
               reinterpret_cast<unsigned char const*>(message.data()), message.size())
        == 1;
}

Result<std::string> blake2b_512(std::string_view message)
{
    unsigned char digest[BLAKE2B_512_BYTES];
    unsigned int length = 0;
    if (EVP_Digest(message.data(), message.size(), digest, &length, EVP_blake2b512(), nullptr) != 1
        || length != BLAKE2B_512_BYTES)
        return Error { "the BLAKE2b-512 hash cannot be computed" };
    return std::string(reinterpret_cast<char const*>(digest), length);
}

Error format_error(std::string_view what)
{
    return Error { "the signature is not in minisign's format: " + std::string(what) };
}

}

Result<PublicKey> parse_public_key_file_base64(std::string_view text)
{
    // The input is encoded twice: this yields the text of the key file, whose second line is
    // Base64 again. The decoded file must outlive the lines viewed in it.
    auto file = base64::decode(text);
    if (!file.ok())
        return Error { "the public key is not Base64: " + file.error().message };
    auto lines = lines_of(file.value());
    if (lines.size() < 2 || !lines[0].starts_with(UNTRUSTED_PREFIX))
        return Error { "the public key is not a minisign public-key file" };
    auto bytes = base64::decode(lines[1]);
    // 42 bytes are the 2-byte "Ed" mark, 8 of key id and 32 of key, which is where the offsets 2
    // and 10 below come from.
    if (!bytes.ok() || bytes->size() != 42 || !bytes->starts_with("Ed"))
        return Error { "the public key's line is not an Ed25519 key of minisign" };
    PublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

Result<void> verify(PublicKey const& key, std::string_view message, std::string_view signature_file)
{
    auto lines = lines_of(signature_file);
    // Lines after the fourth are ignored.
    if (lines.size() < 4)
        return format_error("it has fewer than four lines");
    if (!lines[0].starts_with(UNTRUSTED_PREFIX))
        return format_error("the first line is not an untrusted comment");
    if (!lines[2].starts_with(TRUSTED_PREFIX))
        return format_error("the third line is not a trusted comment");
    auto signature = base64::decode(lines[1]);
    // 74 bytes in all: the kind, the key id and the signature itself.
    if (!signature.ok() || signature->size() != 2 + 8 + SIGNATURE_BYTES)
        return format_error("the second line is not a signature");
    auto global = base64::decode(lines[3]);
    if (!global.ok() || global->size() != SIGNATURE_BYTES)
        return format_error("the fourth line is not a signature");

    std::string_view algorithm = std::string_view(signature.value()).substr(0, 2);
    if (algorithm != "ED" && algorithm != "Ed")
        return format_error("the signature is neither of the ED nor of the Ed kind");
    // Both sides are compared as unsigned bytes: where char is signed, a byte such as 0xFF would
    // otherwise read as -1 and never equal 255. Checking the id first gives a wrong key its own
    // error.
    if (!std::equal(key.key_id.begin(), key.key_id.end(), signature->begin() + 2,
            [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
        return Error { "the signature was made with another key" };

    auto signature_bytes = std::string_view(signature.value()).substr(10);
    // Declared outside the branch because the view passed to the check below points into it. It
    // stays empty for the "Ed" kind, which is checked against the message itself.
    std::string hashed;
    if (algorithm == "ED")
        hashed = KESMOR_TRY(blake2b_512(message));
    if (!ed25519_verifies(key, algorithm == "ED" ? std::string_view(hashed) : message, signature_bytes))
        return Error { "the signature does not match the file" };

    // The trusted comment is signed together with the signature, so neither
    // can be swapped for another.
    auto trusted_comment = lines[2].substr(TRUSTED_PREFIX.size());
    // The signed bytes are the 64 raw signature bytes followed directly by the comment's text,
    // without its prefix or line break.
    std::string signed_comment(signature_bytes);
    signed_comment += trusted_comment;
    if (!ed25519_verifies(key, signed_comment, global.value()))
        return Error { "the signature's trusted comment does not match it" };
    return {};
}

}
