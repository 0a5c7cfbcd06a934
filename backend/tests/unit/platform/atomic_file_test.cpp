/*
 * Exercises atomic file writing on a real temporary folder: the content, permission bits and
 * folder entries are inspected after each call. Listing the folder is how the tests notice a
 * temporary file left behind, after success as well as after failure. The options decide what
 * happens to missing folders, to a file already in place and to its mode, and each is tested
 * against the default.
 */
#include "platform/atomic_file.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kesmor::platform {
namespace {

// The mask drops the file type and keeps the permission bits together with the set-id and sticky
// bits, so an unexpected special bit also fails a comparison.
unsigned mode_of(std::filesystem::path const& path)
{
    struct stat info { };
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Directory iteration has no defined order, so the names are sorted to allow comparison with a
// fixed list.
std::vector<std::string> names_in(std::filesystem::path const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicFile, MakesMissingFoldersWithTheGivenModes)
{
    testing::TempDir root;
    auto file = root / "a/b/settings.json";
    // The process umask could remove bits from the requested modes, so a known one is set. 0022
    // takes nothing from 0644 or 0755. It is put back before the first ASSERT, which could leave
    // the test early and let the changed mask affect later tests.
    mode_t previous = ::umask(0022);
    auto written = write_file_atomically(file, "{}\n", { .file_mode = 0644, .folder_mode = 0755 });
    ::umask(previous);
    ASSERT_TRUE(written.ok()) << written.error().message;
    EXPECT_EQ(mode_of(file), 0644u);
    EXPECT_EQ(mode_of(root / "a"), 0755u);
    EXPECT_EQ(mode_of(root / "a/b"), 0755u);

    // Without options the file ends up with 0600, although the one it replaces had 0644: by
    // default the old mode is not carried over.
    ASSERT_TRUE(write_file_atomically(file, "{\"x\":1}\n").ok());
    EXPECT_EQ(mode_of(file), 0600u);
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    EXPECT_EQ(text.str(), "{\"x\":1}\n");
    EXPECT_EQ(names_in(root / "a/b"), std::vector<std::string> { "settings.json" });
}

TEST(AtomicFile, AFailedWriteLeavesNoTemporaryFileBehind)
{
    testing::TempDir root;
    // A folder that is not empty cannot be replaced by a file, so the write fails at its
    // destination, and the check below shows that the temporary file is gone too.
    std::filesystem::create_directories(root / "target/inside");
    auto failed = write_file_atomically(root / "target", "data");
    ASSERT_FALSE(failed.ok());
    // Only the start is compared, which leaves the system's own reason open.
    EXPECT_TRUE(failed.error().message.starts_with("Failed to write " + (root / "target").string() + ": "))
        << failed.error().message;
    EXPECT_EQ(names_in(root.path()), std::vector<std::string> { "target" });

    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // next call. A file in the place of a parent folder is named in the message.
    std::ofstream(root / "plain") << "a file";
    auto under_file = write_file_atomically(root / "plain/child.json", "data");
    ASSERT_FALSE(under_file.ok());
    EXPECT_EQ(under_file.error().message,
        "Failed to write " + (root / "plain/child.json").string() + ": " + (root / "plain").string()
            + " is not a folder");
}

std::string text_of(std::filesystem::path const& path)
{
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// Keeping an existing file is a success, and the returned value tells the caller whether its own
// data was stored. With nothing in place, the same option writes normally and uses the default
// mode 0600.
TEST(AtomicFile, KeepLeavesAFileFoundInPlace)
{
    testing::TempDir root;
    auto file = root / "salt.bin";
    std::ofstream(file) << "old";
    auto kept = write_atomically(file, "new", { .existing = ExistingFile::Keep });
    ASSERT_TRUE(kept.ok()) << kept.error().message;
    EXPECT_EQ(kept.value(), AtomicWrite::KeptExisting);
    EXPECT_EQ(text_of(file), "old");
    EXPECT_EQ(names_in(root.path()), std::vector<std::string> { "salt.bin" });

    auto fresh = write_atomically(root / "other.bin", "new", { .existing = ExistingFile::Keep });
    ASSERT_TRUE(fresh.ok()) << fresh.error().message;
    EXPECT_EQ(fresh.value(), AtomicWrite::Written);
    EXPECT_EQ(text_of(root / "other.bin"), "new");
    EXPECT_EQ(mode_of(root / "other.bin"), 0600u);
    EXPECT_EQ(names_in(root.path()), (std::vector<std::string> { "other.bin", "salt.bin" }));
}

TEST(AtomicFile, InheritKeepsTheReplacedModeAndRefusesAReadOnlyFile)
{
    testing::TempDir root;
    auto file = root / "notes.txt";
    std::ofstream(file) << "old";
    ::chmod(file.c_str(), 0640);
    // The two modes differ on purpose: 0666 is what the options ask for, but the replaced file has
    // 0640, and that is the mode that must survive.
    AtomicWriteOptions const in_place { .file_mode = 0666, .replaced_mode = ReplacedMode::Inherit };
    ASSERT_TRUE(write_atomically(file, "new", in_place).ok());
    EXPECT_EQ(mode_of(file), 0640u);
    EXPECT_EQ(text_of(file), "new");

    std::filesystem::create_directory(root / "folder");
    auto onto_folder = write_atomically(root / "folder", "x", in_place);
    ASSERT_FALSE(onto_folder.ok());
    EXPECT_EQ(onto_folder.error().message, "Is a directory");

    // Permission bits do not stop the superuser, so the refusal cannot be tested then. The checks
    // above have already run by this point.
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser may write any file";
    ::chmod(file.c_str(), 0444);
    // Replacing a file by rename needs write permission on the folder, not on the file, so the
    // refusal shows that the file's own permission is respected as well.
    auto refused = write_atomically(file, "newer", in_place);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "Permission denied");
    EXPECT_EQ(text_of(file), "new");
    EXPECT_EQ(names_in(root.path()), (std::vector<std::string> { "folder", "notes.txt" }));
}

// With this option a missing parent is an error, and the empty root shows that neither a folder
// nor a temporary file was created on the way.
TEST(AtomicFile, FailMakesNoFolder)
{
    testing::TempDir root;
    auto missing = write_atomically(root / "missing/x.txt", "x", { .missing_folders = MissingFolders::Fail });
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "No such file or directory");
    EXPECT_TRUE(names_in(root.path()).empty());
}

}
}
