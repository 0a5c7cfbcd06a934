#include "commands/crypto/crypto_commands.h"

#include "platform/base64.h"

#include "child_process.h"
#include "console_capture.h"
#include "fake_known_folders.h"
#include "fake_machine_id.h"
#include "file_text.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>

namespace kesmor::crypto {
namespace {

using testing::ConsoleCapture;
using testing::TempDir;
using testing::file_text;

std::string const BOTH_KEYS_FAILED = "Decryption failed with both current and legacy keys";
std::string const MIGRATION_LINE = "[crypto] Migrated legacy encrypted value to new key";

// The cipher of one machine: its own folders, machine id and key cache.
struct Machine {
    TempDir root;
    platform::FakeKnownFolders folders = platform::FakeKnownFolders::under(root.path());
    platform::FakeMachineId machine;
    CryptoContext context { folders, machine, config::built_in_value_cipher_config() };

    std::filesystem::path salt_file() const { return root / "home/.local/share/com.kesmor.desktop/store-salt.bin"; }

    std::string encrypt(std::string const& plaintext)
    {
        auto encrypted = encrypt_value({ plaintext }, context);
        if (!encrypted.ok())
            ADD_FAILURE() << encrypted.error().message;
        return encrypted.ok() ? encrypted.value().get<std::string>() : std::string();
    }

    Result<nlohmann::json> decrypt(std::string const& encoded) { return decrypt_value({ encoded }, context); }
};

// The independent implementation, run with the Debian interpreter that has
// the cryptography package.
::testing::AssertionResult reference(std::vector<std::string> args, std::string& output)
{
    auto script = std::filesystem::path(KESMOR_SOURCE_DIR) / "backend/tests/support/value_cipher_reference.py";
    args.insert(args.begin(), { "/usr/bin/python3", script.lexically_normal().string() });
    auto result = testing::run_command(args);
    output = result.output;
    if (result.status != 0)
        return ::testing::AssertionFailure() << "reference " << args[2] << " exited with " << result.status;
    return ::testing::AssertionSuccess();
}

class ValueCipher : public ::testing::Test, protected Machine { };

struct FormatCase {
    char const* name;
    std::string plaintext;
    friend void PrintTo(FormatCase const& c, std::ostream* out) { *out << c.name; }
};

class ValueFormat : public ValueCipher, public ::testing::WithParamInterface<FormatCase> { };

TEST_P(ValueFormat, IsBase64OfNonceCiphertextAndTagAndRoundTrips)
{
    auto const& plaintext = GetParam().plaintext;
    auto first = encrypt(plaintext);
    auto second = encrypt(plaintext);

    std::size_t sealed = plaintext.size() + 28;
    EXPECT_EQ(first.size(), 4 * ((sealed + 2) / 3));
    EXPECT_NE(first, second) << "a fresh nonce for every value";
    for (auto const& value : { first, second }) {
        auto decrypted = decrypt(value);
        ASSERT_TRUE(decrypted.ok()) << decrypted.error().message;
        EXPECT_EQ(decrypted.value(), (nlohmann::json { { "new_encrypted", nullptr }, { "plaintext", plaintext } }));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ValueFormat,
    ::testing::Values(FormatCase { "empty", "" }, FormatCase { "one_byte", "k" },
        FormatCase { "api_key", "sk-ant-api03-AbCdEfGhIjKlMnOpQrStUvWxYz0123456789" },
        FormatCase { "accents_and_emoji", "chave secreta: ação 🔑" },
        FormatCase { "json_list", R"([{"name":"files","command":"npx"}])" },
        FormatCase { "long", std::string(5000, 'x') }),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(ValueCipher, EmptyTextGivesFortyCharactersEndingInPadding)
{
    auto value = encrypt("");
    EXPECT_EQ(value.size(), 40u);
    EXPECT_TRUE(value.ends_with("=="));
}

TEST_F(ValueCipher, ReferenceImplementationDecryptsOurValues)
{
    for (std::string plaintext : { "", "sk-proj-123", "memória do usuário ✓" }) {
        std::string decrypted;
        ASSERT_TRUE(reference({ "decrypt", machine.id, salt_file().string(), encrypt(plaintext) }, decrypted));
        EXPECT_EQ(decrypted, plaintext);
    }
}

TEST_F(ValueCipher, WeDecryptValuesOfTheReferenceImplementation)
{
    encrypt("makes the salt");
    for (std::string plaintext : { "sk-proj-123", "memória do usuário ✓" }) {
        std::string value;
        ASSERT_TRUE(reference({ "encrypt", machine.id, salt_file().string(), plaintext }, value));
        auto decrypted = decrypt(value);
        ASSERT_TRUE(decrypted.ok()) << decrypted.error().message;
        EXPECT_EQ(decrypted.value()["plaintext"], plaintext);
        EXPECT_TRUE(decrypted.value()["new_encrypted"].is_null());
    }
}

std::string with_byte_flipped(std::string const& valid, std::size_t at)
{
    auto sealed = base64::decode(valid).value();
    sealed[at] = static_cast<char>(sealed[at] ^ 0x01);
    return base64::encode(sealed);
}

// Values that no key opens, each made from a fresh valid value of this
// machine.
struct FailureCase {
    char const* name;
    std::function<std::string(Machine& here, std::string const& valid)> make;
    friend void PrintTo(FailureCase const& c, std::ostream* out) { *out << c.name; }
};

class DecryptFailure : public ValueCipher, public ::testing::WithParamInterface<FailureCase> { };

TEST_P(DecryptFailure, AnswersTheOneFailureTextAndLeavesTheSaltAlone)
{
    std::string valid = encrypt("sk-live-secret");
    std::string value = GetParam().make(*this, valid);
    auto salt_before = file_text(salt_file());
    {
        ConsoleCapture console;
        auto decrypted = decrypt(value);
        ASSERT_FALSE(decrypted.ok()) << decrypted.value().dump();
        EXPECT_EQ(decrypted.error().message, BOTH_KEYS_FAILED);
        EXPECT_TRUE(console.lines().empty());
    }
    EXPECT_EQ(file_text(salt_file()), salt_before);
    // The failure disturbed nothing: the valid value still opens.
    EXPECT_TRUE(decrypt(valid).ok());
}

INSTANTIATE_TEST_SUITE_P(Cases, DecryptFailure,
    ::testing::Values(FailureCase { "json_list_stored_before_encryption",
                          [](Machine&, std::string const&) { return std::string(R"([{"name":"files"}])"); } },
        FailureCase { "empty_text", [](Machine&, std::string const&) { return std::string(); } },
        FailureCase { "line_break_inside",
            [](Machine&, std::string const& valid) { return valid.substr(0, 20) + "\n" + valid.substr(20); } },
        FailureCase { "url_safe_alphabet",
            [](Machine& here, std::string const&) {
                // A decoder that took both alphabets would read the same bytes.
                std::string value;
                do
                    value = here.encrypt("sk-live-secret");
                while (value.find_first_of("+/") == std::string::npos);
                for (auto& c : value)
                    c = c == '+' ? '-' : c == '/' ? '_' : c;
                return value;
            } },
        FailureCase { "padding_left_out",
            [](Machine& here, std::string const&) {
                auto value = here.encrypt(""); // 28 bytes: two padding characters
                return value.substr(0, value.size() - 2);
            } },
        FailureCase { "padding_not_canonical",
            [](Machine& here, std::string const&) {
                // The last symbol's unused low bits set: lenient decoders read
                // the same bytes, a strict one refuses.
                auto value = here.encrypt("");
                auto& last = value[value.size() - 3];
                last = static_cast<char>(last == 'A' ? 'B' : (last == 'Q' ? 'R' : last == 'g' ? 'h' : 'x'));
                return value;
            } },
        FailureCase {
            "eleven_bytes", [](Machine&, std::string const&) { return base64::encode(std::string(11, 'n')); } },
        FailureCase { "nonce_and_short_tag",
            [](Machine&, std::string const& valid) {
                return base64::encode(base64::decode(valid).value().substr(0, 27));
            } },
        FailureCase {
            "nonce_byte_flipped", [](Machine&, std::string const& valid) { return with_byte_flipped(valid, 0); } },
        FailureCase { "ciphertext_byte_flipped",
            [](Machine&, std::string const& valid) { return with_byte_flipped(valid, 12); } },
        FailureCase { "tag_byte_flipped",
            [](Machine&, std::string const& valid) { return with_byte_flipped(valid, 12 + 14 + 15); } },
        FailureCase { "another_salt",
            [](Machine&, std::string const&) {
                Machine other; // the same machine id, its own salt file
                return other.encrypt("sk-live-secret");
            } },
        FailureCase { "another_machine_id",
            [](Machine& here, std::string const&) {
                platform::FakeMachineId elsewhere;
                elsewhere.id = "0b7e5d1c9a3f4e2db8c6a1f09e3d2c7b";
                CryptoContext copied { here.folders, elsewhere, config::built_in_value_cipher_config() };
                return encrypt_value({ "sk-live-secret" }, copied).value().get<std::string>();
            } },
        FailureCase { "plaintext_not_utf8",
            [](Machine& here, std::string const&) {
                std::string value;
                EXPECT_TRUE(reference({ "encrypt", here.machine.id, here.salt_file().string(), "\xff\xfe" }, value));
                return value;
            } }),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(ValueCipher, LegacyValueDecryptsAndMigratesOnce)
{
    encrypt("makes the salt");
    std::string legacy;
    ASSERT_TRUE(reference({ "encrypt-legacy", machine.id, "pomrex-vault-k4", "sk-old-key ✓" }, legacy));

    ConsoleCapture console;
    auto first = decrypt(legacy);
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_EQ(first.value()["plaintext"], "sk-old-key ✓");
    ASSERT_TRUE(first.value()["new_encrypted"].is_string());
    EXPECT_EQ(console.texts(console::Stream::Out), std::vector<std::string> { MIGRATION_LINE });

    // The new value is under the current key: it opens with no migration,
    // here and in the reference implementation.
    auto migrated = first.value()["new_encrypted"].get<std::string>();
    auto second = decrypt(migrated);
    ASSERT_TRUE(second.ok()) << second.error().message;
    EXPECT_EQ(second.value(), (nlohmann::json { { "new_encrypted", nullptr }, { "plaintext", "sk-old-key ✓" } }));
    EXPECT_EQ(console.lines().size(), 1u);
    std::string decrypted;
    ASSERT_TRUE(reference({ "decrypt", machine.id, salt_file().string(), migrated }, decrypted));
    EXPECT_EQ(decrypted, "sk-old-key ✓");
}

TEST_F(ValueCipher, LegacyKeySuffixComesFromTheSettings)
{
    std::string legacy;
    ASSERT_TRUE(reference({ "encrypt-legacy", machine.id, "another-suffix", "sk-old" }, legacy));
    auto refused = decrypt(legacy);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, BOTH_KEYS_FAILED);

    context.settings.legacy_key_suffix = "another-suffix";
    auto opened = decrypt(legacy);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_EQ(opened.value()["plaintext"], "sk-old");
}

TEST_F(ValueCipher, UnreadableMachineIdFailsBothCommands)
{
    auto value = encrypt("sk");
    machine.id_failure = "no machine id file";
    auto encrypted = encrypt_value({ "sk" }, context);
    ASSERT_FALSE(encrypted.ok());
    EXPECT_EQ(encrypted.error().message, "Failed to get machine ID: no machine id file");
    auto decrypted = decrypt(value);
    ASSERT_FALSE(decrypted.ok());
    EXPECT_EQ(decrypted.error().message, "Failed to get machine ID: no machine id file");
}

TEST_F(ValueCipher, CachedKeyFollowsTheMachineId)
{
    auto before = encrypt("sk-1");
    std::string original = machine.id;
    machine.id = "ffffffffffffffffffffffffffffffff";
    auto refused = decrypt(before);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, BOTH_KEYS_FAILED);

    machine.id = original;
    auto opened = decrypt(before);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_EQ(opened.value()["plaintext"], "sk-1");
}

}
}
