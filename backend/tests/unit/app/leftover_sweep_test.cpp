#include "app/leftover_sweep.h"

#include "console_capture.h"
#include "platform/atomic_file.h"
#include "fake_known_folders.h"
#include "temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kesmor::app {
namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAreArray;

// Every path under root, relative to it, links listed and not followed.
std::vector<std::string> tree(fs::path const& root)
{
    std::vector<std::string> paths;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        paths.push_back(it->path().lexically_relative(root).string());
    return paths;
}

class LeftoverSweepTest : public ::testing::Test {
protected:
    LeftoverSweepTest()
        : m_folders(platform::FakeKnownFolders::under(m_temp.path()))
    {
        fs::create_directories(m_data / "mcp");
        fs::create_directories(m_temp / "home/.quilm");
        fs::create_directories(m_temp / "outside/kept");
    }
    ~LeftoverSweepTest() override
    {
        for (int fd : m_held)
            ::close(fd);
    }

    void file(fs::path const& relative, std::string_view text = "x")
    {
        fs::create_directories((m_temp / relative).parent_path());
        std::ofstream(m_temp / relative) << text;
    }
    void link(fs::path const& relative, fs::path const& target)
    {
        fs::create_symlink(m_temp / target, m_temp / relative);
    }
    // What a run still under way does to the entries it writes.
    void hold(fs::path const& relative)
    {
        int fd = ::open((m_temp / relative).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        m_held.push_back(fd);
    }
    std::vector<fs::path> sweep()
    {
        return sweep_leftovers(program_leftover_folders(m_folders, "com.kesmor.desktop"));
    }

    kesmor::testing::TempDir m_temp;
    platform::FakeKnownFolders m_folders;
    fs::path const m_data = m_temp / "home/.local/share/com.kesmor.desktop";
    std::vector<int> m_held;
};

TEST_F(LeftoverSweepTest, RemovesTheLeftoversOfTheProgramsPatternsAndNothingElse)
{
    std::string const data = "home/.local/share/com.kesmor.desktop/";
    // Leftovers: temporary files of the settings file, the salt and the
    // identity, and a staging folder with a tree of its own, a read-only
    // folder and links to the outside among it.
    file(data + ".quilm-secure.dat.Ab3xZ9", "{\"half\":");
    file(data + ".store-salt.bin.000000");
    file("home/.quilm/.identity.json.qQ7rT2");
    file(data + "mcp/.install-a1B2c3/archive", std::string(4096, 'z'));
    file(data + "mcp/.install-a1B2c3/unpacked/server/bin/tool");
    file("outside/kept/file");
    link(data + "mcp/.install-a1B2c3/unpacked/to-outside", "outside/kept");
    link(data + "mcp/.install-a1B2c3/unpacked/to-file", "outside/kept/file");
    fs::permissions(
        m_temp / (data + "mcp/.install-a1B2c3/unpacked/server/bin"), fs::perms::owner_read | fs::perms::owner_exec);

    // Not leftovers: the files themselves, names one letter off the pattern
    // or of other files, the other kind, links named like leftovers, and
    // what a run still under way holds.
    file(data + "quilm-secure.dat");
    file(data + ".quilm-secure.dat.Ab3xZ");
    file(data + ".quilm-secure.dat.Ab3xZ99");
    file(data + ".quilm-secure.dat.Ab3-Z9");
    file(data + "quilm-secure.dat.Ab3xZ9");
    file(data + ".notes.txt.Ab3xZ9");
    file(data + "mcp/.install-a1B2c3x/keep");
    file(data + "mcp/.install-FILE01");
    fs::create_directories(m_data / ".quilm-secure.dat.Dir001");
    fs::create_directories(m_data / "mcp/server/bin");
    link(data + ".quilm-secure.dat.Link01", "outside/kept/file");
    link(data + "mcp/.install-Link01", "outside/kept");
    file("outside/.quilm-secure.dat.Ab3xZ9");
    file(data + ".quilm-secure.dat.Held01");
    hold(data + ".quilm-secure.dat.Held01");
    file(data + "mcp/.install-Held01/archive");
    hold(data + "mcp/.install-Held01");
    auto before = tree(m_temp.path());

    kesmor::testing::ConsoleCapture console;
    auto removed = sweep();

    std::vector<fs::path> const expected {
        m_data / ".quilm-secure.dat.Ab3xZ9",
        m_data / ".store-salt.bin.000000",
        m_temp / "home/.quilm/.identity.json.qQ7rT2",
        m_data / "mcp/.install-a1B2c3",
    };
    EXPECT_THAT(removed, UnorderedElementsAreArray(expected));
    auto is_removed = [&](std::string const& path) {
        for (auto const& gone : expected) {
            auto relative = gone.lexically_relative(m_temp.path()).string();
            if (path == relative || path.starts_with(relative + "/"))
                return true;
        }
        return false;
    };
    std::vector<std::string> kept;
    for (auto const& path : before)
        if (!is_removed(path))
            kept.push_back(path);
    EXPECT_THAT(tree(m_temp.path()), UnorderedElementsAreArray(kept));
    EXPECT_EQ(console.texts(console::Stream::Err).size(), expected.size());

    // Once removed, nothing is left for the next start.
    EXPECT_TRUE(sweep().empty());
}

TEST_F(LeftoverSweepTest, ASettingsSaveUnderWayIsLeftAlone)
{
    std::vector<fs::path> swept;
    std::vector<std::string> during;
    platform::AtomicWriteOptions options;
    // Once the new contents are on disk, just before they take the path.
    options.before_rename = [&] {
        during = tree(m_data);
        swept = sweep();
    };
    ASSERT_TRUE(platform::write_file_atomically(m_data / "quilm-secure.dat", "{}", options).ok());
    ASSERT_EQ(during.size(), 2u);  // the MCP folder and the temporary file
    EXPECT_TRUE(swept.empty());
    EXPECT_THAT(tree(m_data), ::testing::UnorderedElementsAre("mcp", "quilm-secure.dat"));
}

TEST_F(LeftoverSweepTest, MissingFoldersAreNoError)
{
    fs::remove_all(m_temp / "home");
    EXPECT_TRUE(sweep().empty());
}

}
}
