#include "platform/atomic_file.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace kesmor::platform {
namespace {

unsigned mode_of(std::filesystem::path const& path)
{
    struct stat info { };
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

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
    mode_t previous = ::umask(0022);
    auto written = write_file_atomically(file, "{}\n", { .file_mode = 0644, .folder_mode = 0755 });
    ::umask(previous);
    ASSERT_TRUE(written.ok()) << written.error().message;
    EXPECT_EQ(mode_of(file), 0644u);
    EXPECT_EQ(mode_of(root / "a"), 0755u);
    EXPECT_EQ(mode_of(root / "a/b"), 0755u);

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
    std::filesystem::create_directories(root / "target/inside");
    auto failed = write_file_atomically(root / "target", "data");
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().message.starts_with("Failed to write " + (root / "target").string() + ": "))
        << failed.error().message;
    EXPECT_EQ(names_in(root.path()), std::vector<std::string> { "target" });

    std::ofstream(root / "plain") << "a file";
    auto under_file = write_file_atomically(root / "plain/child.json", "data");
    ASSERT_FALSE(under_file.ok());
    EXPECT_EQ(under_file.error().message,
        "Failed to write " + (root / "plain/child.json").string() + ": " + (root / "plain").string()
            + " is not a folder");
}

}
}
