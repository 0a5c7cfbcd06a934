/*
 * Derives fixed-length hexadecimal texts from a name with OpenSSL's SipHash. identity_seed and
 * derive_key_text both build a string, pass it to hash_text and format the number with hex16.
 * Nothing random goes in, so equal input gives equal text in each run. Calls share only the
 * fetched algorithm; each makes its own context.
 */
#include "identity/key_text.h"

#include "commands/crypto/openssl_error.h"

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace kesmor::identity {
namespace {

constexpr std::string_view SEED_PREFIX = "kesmor:";

struct MacFree {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacContextFree {
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

[[noreturn]] void fail(char const* step)
{
    throw std::runtime_error(fmt::format("SipHash {} failed: {}", step, crypto::take_openssl_error()));
}

EVP_MAC* sip_hash()
{
    // Fetched on the first call and kept for the life of the process; the language makes this
    // initialization happen once even with several threads.
    static std::unique_ptr<EVP_MAC, MacFree> const mac(EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_SIPHASH, nullptr));
    if (!mac)
        fail("fetch");
    return mac.get();
}

// Pads with zeros so that the length is fixed: 255 becomes "00000000000000ff".
std::string hex16(std::uint64_t value)
{
    return fmt::format("{:016x}", value);
}

}

std::uint64_t hash_text(std::string_view text)
{
    std::unique_ptr<EVP_MAC_CTX, MacContextFree> context(EVP_MAC_CTX_new(sip_hash()));
    if (!context)
        fail("setup");

    std::array<unsigned char, 16> const key {};
    // OpenSSL's own defaults are a 16-byte result with 2 and 4 rounds, so all three values must be
    // set; changing one changes each derived text. The parameters point at these variables, which
    // must live until EVP_MAC_init has read them.
    std::size_t size = 8;
    unsigned int compression_rounds = 1;
    unsigned int finalization_rounds = 3;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &compression_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &finalization_rounds),
        OSSL_PARAM_construct_end(),
    };
    // The terminating 0xFF keeps "ab" + "c" and "a" + "bc" apart when texts
    // are hashed in sequence; identity files depend on it being there.
    unsigned char const terminator = 0xFF;
    std::array<unsigned char, 8> out {};
    std::size_t out_size = 0;
    if (EVP_MAC_init(context.get(), key.data(), key.size(), params) != 1
        || EVP_MAC_update(context.get(), reinterpret_cast<unsigned char const*>(text.data()), text.size()) != 1
        || EVP_MAC_update(context.get(), &terminator, 1) != 1
        || EVP_MAC_final(context.get(), out.data(), &out_size, out.size()) != 1 || out_size != out.size())
        fail("computation");

    // The 64-bit result comes out least significant byte first.
    std::uint64_t value = 0;
    // Runs from the last byte to the first, so out[0] ends up lowest: the bytes 01 00 00 00 00 00
    // 00 00 give 1.
    for (std::size_t i = out.size(); i-- > 0;)
        value = (value << 8) | out[i];
    return value;
}

std::string identity_seed(std::string_view machine_name)
{
    return hex16(hash_text(std::string(SEED_PREFIX) + std::string(machine_name)));
}

std::string derive_key_text(std::string_view seed, std::string_view label)
{
    std::uint64_t hash = hash_text(fmt::format("{}:{}", seed, label));
    // The second half follows from the first: a hash that starts with "0a" has a complement that
    // starts with "f5".
    return hex16(hash) + hex16(~hash);
}

}
