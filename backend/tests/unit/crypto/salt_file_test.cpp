/*
 * Checks the life of the salt file that value encryption depends on: where it lies, that the first
 * use creates it once with 32 bytes, and that an unusable file is reported and never replaced.
 * Most tests go through encrypt_value and decrypt_value with a CryptoContext, and a second context
 * over the same folder plays the part of a new process. The race tests let eight threads start
 * together, once over a shared context and once calling read_or_create_salt directly.
 */
#include "commands/crypto/salt_file.h"

#include "commands/crypto/crypto_commands.h"
#include "fake_known_folders.h"
#include "fake_machine_id.h"
#include "file_text.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>

namespace kesmor::crypto {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::file_text;

// Sorted because directory_iterator gives the entries in no fixed order. Every entry is listed, so
// a forgotten temporary file shows up in the comparisons.
std::vector<std::string> names_in(fs::path const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class SaltFile : public ::testing::Test {
protected:
    // Declared first, since the members below are initialised in order of declaration and their
    // paths are built from it.
    TempDir root;
    platform::FakeKnownFolders folders = platform::FakeKnownFolders::under(root.path());
    platform::FakeMachineId machine;
    fs::path folder = root / "home/.local/share/com.kesmor.desktop";
    fs::path file = folder / "store-salt.bin";

    std::unique_ptr<CryptoContext> fresh_context()
    {
        return std::make_unique<CryptoContext>(folders, machine, config::built_in_value_cipher_config());
    }
};

TEST_F(SaltFile, LivesInTheApplicationDataFolder)
{
    EXPECT_EQ(salt_file_path(folders), file);
}

TEST_F(SaltFile, FirstCallCreatesItOnceAndLaterCallsOnlyReadIt)
{
    auto context = fresh_context();
    // Nothing has created the folder or the file before this call; the first encryption makes
    // both.
    ASSERT_TRUE(encrypt_value({ "x" }, *context).ok());

    ASSERT_EQ(names_in(folder), std::vector<std::string> { "store-salt.bin" }) << "no temporary file is left";
    auto salt = file_text(file);
    EXPECT_EQ(salt.size(), 32u);
    struct stat first { };
    ASSERT_EQ(stat(file.c_str(), &first), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions, which must be read
    // and write for the owner alone.
    EXPECT_EQ(first.st_mode & 0777, 0600u);

    // A new process (a fresh key cache) finds the same salt and leaves the
    // file as it was: same bytes, same inode.
    auto later = fresh_context();
    ASSERT_TRUE(encrypt_value({ "y" }, *later).ok());
    struct stat second { };
    ASSERT_EQ(stat(file.c_str(), &second), 0);
    EXPECT_EQ(second.st_ino, first.st_ino);
    EXPECT_EQ(file_text(file), salt);
}

TEST_F(SaltFile, EightFirstCallsAtOnceShareOneSalt)
{
    constexpr int THREADS = 8;
    auto context = fresh_context();
    // Each thread waits until all have arrived, so the first calls overlap as far as possible. The
    // count must equal the number of threads, or they would wait forever.
    std::latch start(THREADS);
    std::vector<Result<nlohmann::json>> results(THREADS, Error { "not run" });
    std::vector<std::thread> threads;
    // i is captured by value because the loop goes on changing it. Each thread writes only its own
    // element of results, so no lock is needed, and the results are read after the joins.
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            results[i] = encrypt_value({ "value " + std::to_string(i) }, *context);
        });
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(names_in(folder), std::vector<std::string> { "store-salt.bin" });
    // Decrypted in a new process, every value opens under the one salt.
    auto later = fresh_context();
    for (int i = 0; i < THREADS; ++i) {
        ASSERT_TRUE(results[i].ok()) << results[i].error().message;
        auto decrypted = decrypt_value({ results[i].value().get<std::string>() }, *later);
        ASSERT_TRUE(decrypted.ok()) << "value " << i << ": " << decrypted.error().message;
        EXPECT_EQ(decrypted.value()["plaintext"], "value " + std::to_string(i));
    }
}

TEST_F(SaltFile, RacingCreatorsAgreeOnTheWinner)
{
    // Threads standing in for separate processes: no shared key cache, each
    // reads the salt itself.
    constexpr int THREADS = 8;
    std::latch start(THREADS);
    std::vector<Result<Salt>> salts(THREADS, Error { "not run" });
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            salts[i] = read_or_create_salt(file);
        });
    for (auto& thread : threads)
        thread.join();

    // A thread that loses the race must return the winner's salt and not the one it would have
    // made itself, so each result is compared with the bytes that ended up in the file.
    auto on_disk = file_text(file);
    for (auto const& salt : salts) {
        ASSERT_TRUE(salt.ok()) << salt.error().message;
        EXPECT_EQ(std::string(salt.value().begin(), salt.value().end()), on_disk);
    }
}

struct BadSaltCase {
    char const* name;
    // Puts the faulty entry at the path of the salt file; the folder around it already exists when
    // this is called.
    std::function<void(fs::path const& file)> make;
    std::string error;
    friend void PrintTo(BadSaltCase const& c, std::ostream* out) { *out << c.name; }
};

// Takes WithParamInterface and not TestWithParam, because SaltFile already derives from
// ::testing::Test and a second Test base would be ambiguous.
class BadSalt : public SaltFile, public ::testing::WithParamInterface<BadSaltCase> { };

// Replacing such a file would lose every value encrypted under the salt it
// held, so it is reported and left as it is.
TEST_P(BadSalt, IsAnErrorAndStaysUntouched)
{
    fs::create_directories(folder);
    GetParam().make(file);
    // With an error code the check returns false for the symbolic link loop; the overload without
    // one would throw.
    std::error_code not_a_file;
    bool regular = fs::is_regular_file(file, not_a_file);
    auto before = regular ? file_text(file) : std::string();

    auto context = fresh_context();
    // The second round uses the same context, so it shows that a failed read leaves behind neither
    // a usable key nor a new file.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto encrypted = encrypt_value({ "x" }, *context);
        ASSERT_FALSE(encrypted.ok());
        EXPECT_EQ(encrypted.error().message, GetParam().error);
        // The salt's error is expected here too, and not a complaint about the short ciphertext.
        auto decrypted = decrypt_value({ "AAAA" }, *context);
        ASSERT_FALSE(decrypted.ok());
        EXPECT_EQ(decrypted.error().message, GetParam().error);
    }
    if (regular) {
        EXPECT_EQ(file_text(file), before);
    }
    // Holds for the folder and the link as well, whose content is not compared: the entry is still
    // there, with no temporary file beside it.
    EXPECT_EQ(names_in(folder), std::vector<std::string> { "store-salt.bin" });
}

void write_bytes(fs::path const& file, std::size_t count)
{
    std::ofstream(file, std::ios::binary) << std::string(count, '\x5a');
}

// The lengths 31 and 33 lie on either side of the required 32, so neither padding nor cutting is
// accepted. The link points to its own name in the same folder, which makes it a loop.
INSTANTIATE_TEST_SUITE_P(Cases, BadSalt,
    ::testing::Values(BadSaltCase { "empty", [](fs::path const& f) { write_bytes(f, 0); },
                          "Invalid salt file: expected 32 bytes, found 0" },
        BadSaltCase { "one_byte_short", [](fs::path const& f) { write_bytes(f, 31); },
            "Invalid salt file: expected 32 bytes, found 31" },
        BadSaltCase { "one_byte_long", [](fs::path const& f) { write_bytes(f, 33); },
            "Invalid salt file: expected 32 bytes, found 33" },
        BadSaltCase { "a_folder", [](fs::path const& f) { fs::create_directory(f); },
            "Failed to read salt file: not a regular file" },
        BadSaltCase { "a_symbolic_link_loop", [](fs::path const& f) { fs::create_symlink(f.filename(), f); },
            "Failed to read salt file: Too many levels of symbolic links" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(SaltFile, FolderThatCannotBeMadeIsReported)
{
    fs::create_directories(folder.parent_path());
    // A regular file takes the folder's name, so the folder cannot be created. Only the start of
    // the message is compared below, as the rest describes the cause.
    std::ofstream(folder) << "a file where the folder belongs";
    auto context = fresh_context();
    auto encrypted = encrypt_value({ "x" }, *context);
    ASSERT_FALSE(encrypted.ok());
    EXPECT_TRUE(encrypted.error().message.starts_with("Failed to create app data dir: ")) << encrypted.error().message;
}

TEST_F(SaltFile, UnknownDataFolderFallsBackToTheWorkingFolder)
{
    // Without known folders the path is relative to the working folder. The test computes it only
    // and writes nothing there.
    platform::FakeKnownFolders nowhere;
    EXPECT_EQ(salt_file_path(nowhere), fs::path("./store-salt.bin"));
}

}
}
