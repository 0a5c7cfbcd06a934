/*
 * Installs server archives from a local HTTP peer into a temporary data folder and checks the
 * files, the modes and the error messages. A test builds an archive with archive_bytes, offers it
 * with serve, and calls install, which passes the peer's address and a file name to the installer.
 * Afterwards listing shows the whole MCP folder, so a leftover of any name fails the comparison.
 * The peer also counts its requests, which tells whether an installation downloaded anything. The
 * hostile archives share one table and one test, which demands that a failure leaves the earlier
 * folder as it was.
 */
#include "commands/mcp/mcp_installer.h"

#include "app/leftover_sweep.h"
#include "commands/mcp/archive_download.h"
#include "commands/mcp/mcp_context.h"
#include "fake_known_folders.h"
#include "file_text.h"
#include "fake_process_runner.h"
#include "temp_dir.h"
#include "test_archive.h"
#include "../web/fake_peer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace kesmor::mcp {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using Kind = ArchiveEntry::Kind;

constexpr char const* PROGRAM = "#!/bin/sh\necho filesystem\n";

// The order matters, as a later test changes the modes of entries 0 and 1 by index. "lib" has no
// entry of its own, so the installer has to make that folder for data.txt. The top folder must
// match the archive's file name, or the installer refuses the entries.
std::vector<ArchiveEntry> server_entries(std::string const& top = "srv")
{
    return {
        { top + "/", "", Kind::Folder, 0755 },
        { top + "/mcp-server-filesystem", PROGRAM, Kind::File, 0755 },
        { top + "/lib/data.txt", "data", Kind::File, 0640 },
    };
}

// Writes the archive to a scratch file outside the MCP folder and returns its bytes. The same file
// is used for every archive, so the one before is removed first.
std::string archive_bytes(fs::path const& scratch, ArchiveKind kind, std::vector<ArchiveEntry> const& entries)
{
    auto file = scratch / "made";
    fs::remove(file);
    testing::write_archive(file, kind, entries);
    return testing::file_text(file);
}

unsigned mode_of(fs::path const& path)
{
    // lstat looks at the path itself, so a symbolic link would not pass for its target. The mask
    // 07777 keeps the setuid, setgid and sticky bits in the result, which 0777 would hide.
    struct stat info { };
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class McpInstaller : public ::testing::Test {
protected:
    McpInstaller()
        : folders(platform::FakeKnownFolders::under(root.path()))
        , context { folders, "com.kesmor.desktop", runner }
    {
        fs::create_directories(scratch);
    }

    // Reads the optional data folder without a check, so it must not be called after a test has
    // reset it.
    fs::path mcp() const { return *folders.data_folder / "com.kesmor.desktop" / "mcp"; }

    void serve(std::string const& path, std::string bytes, int status = 200)
    {
        // The handler owns its copy of the bytes, since it runs later, when the caller's string
        // may be gone.
        peer.get(path, [bytes = std::move(bytes), status](httplib::Request const&, httplib::Response& res) {
            res.status = status;
            res.set_content(bytes, "application/octet-stream");
        });
    }

    // The file name alone settles the archive kind and the server folder; the path says just where
    // to fetch, so "/a" can serve "srv.zip".
    Result<nlohmann::json> install(std::string const& path, std::string const& filename)
    {
        return install_mcp_binary({ peer.url() + path, filename }, context);
    }

    // The files under the MCP folder, as relative paths.
    std::vector<std::string> listing() const
    {
        std::vector<std::string> names;
        // The iterator would throw on a missing folder. With this check a missing and an empty
        // folder both give an empty list.
        if (fs::exists(mcp()))
            for (auto const& entry : fs::recursive_directory_iterator(mcp()))
                names.push_back(fs::relative(entry.path(), mcp()).string());
        // The order in which a folder is read is unspecified, so the names are sorted before they
        // are compared.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Stays first: scratch and folders are built from its path, and context in turn from folders
    // and runner.
    testing::TempDir root;
    fs::path scratch = root / "scratch";
    platform::FakeKnownFolders folders;
    platform::FakeProcessRunner runner;
    McpContext context;
    testing::FakePeer peer;
};

TEST_F(McpInstaller, UnpacksBothKindsWithTheirModesAndLeavesNothingElse)
{
    for (auto kind : { ArchiveKind::TarGzip, ArchiveKind::Zip }) {
        bool zip = kind == ArchiveKind::Zip;
        // A folder of its own for each kind, so that the second round does not find a program
        // already installed and skip its download.
        std::string top = zip ? "zipped" : "tarred";
        serve("/" + top, archive_bytes(scratch, kind, server_entries(top)));
        auto path = install("/" + top, top + (zip ? ".zip" : ".tar.gz"));
        ASSERT_TRUE(path.ok()) << path.error().message;
        EXPECT_EQ(path.value(), (mcp() / top / "mcp-server-filesystem").string());
        EXPECT_EQ(testing::file_text(mcp() / top / "mcp-server-filesystem"), PROGRAM);
        EXPECT_EQ(mode_of(mcp() / top / "mcp-server-filesystem"), 0755u);
        EXPECT_EQ(mode_of(mcp() / top / "lib/data.txt"), 0640u);
    }
    // The exact list also shows that neither the archive nor a staging folder remains.
    EXPECT_EQ(listing(), (std::vector<std::string> { "tarred", "tarred/lib", "tarred/lib/data.txt", "tarred/mcp-server-filesystem",
                             "zipped", "zipped/lib", "zipped/lib/data.txt", "zipped/mcp-server-filesystem" }));
}

TEST_F(McpInstaller, SendsNothingOnceTheProgramIsThere)
{
    serve("/srv.zip", archive_bytes(scratch, ArchiveKind::Zip, server_entries()));
    ASSERT_TRUE(install("/srv.zip", "srv.zip").ok());
    auto again = install("/srv.zip", "srv.zip");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), (mcp() / "srv/mcp-server-filesystem").string());
    // The count stays at one: the second call found the program and returned the same path without
    // a request.
    EXPECT_EQ(peer.requests().size(), 1u);
}

TEST_F(McpInstaller, ReplacesAFolderThatLacksTheProgram)
{
    fs::create_directories(mcp() / "srv");
    std::ofstream(mcp() / "srv/stale.txt") << "old";
    serve("/srv.tar.gz", archive_bytes(scratch, ArchiveKind::TarGzip, server_entries()));
    ASSERT_TRUE(install("/srv.tar.gz", "srv.tar.gz").ok());
    // stale.txt is gone, so the old folder is replaced as a whole and not merged with the new one.
    EXPECT_EQ(listing(), (std::vector<std::string> { "srv", "srv/lib", "srv/lib/data.txt", "srv/mcp-server-filesystem" }));
}

TEST_F(McpInstaller, AStartUpSweepLeavesTheStagingFolderOfAnInstallationUnderWay)
{
    auto bytes = archive_bytes(scratch, ArchiveKind::Zip, server_entries());
    std::vector<std::string> staged;
    std::vector<fs::path> swept;
    // The handler runs while install waits for its answer, which is the moment to look at the
    // half-done installation. The variables it fills by reference are read after install has
    // returned.
    peer.get("/srv.zip", [&](httplib::Request const&, httplib::Response& res) {
        // While the archive downloads, as another run starting would.
        staged = listing();
        swept = app::sweep_leftovers({ { mcp(), app::LeftoverKind::Folder, is_staging_folder_name } });
        res.set_content(bytes, "application/zip");
    });
    ASSERT_TRUE(install("/srv.zip", "srv.zip").ok());
    // Sorting puts a folder before its contents, so the staging folder is the first entry. The
    // size is asserted because the next line reads that entry.
    ASSERT_EQ(staged.size(), 2u);
    EXPECT_TRUE(is_staging_folder_name(staged[0])) << staged[0];
    // The folder's name matches the sweep's own test, as just checked, so something other than the
    // name must have kept it from being swept.
    EXPECT_TRUE(swept.empty());
    EXPECT_EQ(listing(), (std::vector<std::string> { "srv", "srv/lib", "srv/lib/data.txt", "srv/mcp-server-filesystem" }));
}

TEST_F(McpInstaller, RunsOneInstallationPerFolderAtATime)
{
    auto bytes = archive_bytes(scratch, ArchiveKind::Zip, server_entries());
    peer.get("/slow.zip", [bytes](httplib::Request const&, httplib::Response& res) {
        // Holds the first download long enough for the other call to arrive while it is under way.
        // Which of the two threads comes first does not matter.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        res.set_content(bytes, "application/zip");
    });
    // Both start as errors, so a result that was never set could not pass for a success.
    Result<nlohmann::json> first = Error { "" };
    Result<nlohmann::json> second = Error { "" };
    std::thread other([&] { first = install("/slow.zip", "srv.zip"); });
    second = install("/slow.zip", "srv.zip");
    // The other thread writes to first, so it has to end before that is read.
    other.join();
    ASSERT_TRUE(first.ok()) << first.error().message;
    ASSERT_TRUE(second.ok()) << second.error().message;
    // One request for two successes: the later call waited and then found the program in place.
    EXPECT_EQ(peer.requests().size(), 1u);
}

TEST_F(McpInstaller, KeepsNeitherSetuidNorSetgidNorSticky)
{
    auto entries = server_entries();
    // 06755 is setuid and setgid on top of 0755, and 01777 is the sticky bit on top of 0777. Just
    // the lower nine bits may reach the disk.
    entries[1].mode = 06755;
    entries[0].mode = 01777;
    serve("/srv.tar.gz", archive_bytes(scratch, ArchiveKind::TarGzip, entries));
    ASSERT_TRUE(install("/srv.tar.gz", "srv.tar.gz").ok());
    EXPECT_EQ(mode_of(mcp() / "srv/mcp-server-filesystem"), 0755u);
    // A usual umask of 022 would turn 0777 into 0755, so the installer has to set the mode itself
    // and not leave it to file creation.
    EXPECT_EQ(mode_of(mcp() / "srv"), 0777u);
}

struct HostileCase {
    char const* name;
    ArchiveKind kind;
    std::vector<ArchiveEntry> entries;
    // The whole message, compared for equality.
    char const* error;
    friend void PrintTo(HostileCase const& c, std::ostream* out) { *out << c.name; }
};

class HostileArchives : public McpInstaller, public ::testing::WithParamInterface<HostileCase> { };

// Each case starts from an installed folder without its program, whose
// sentinel must come through untouched, and leaves nothing else behind.
TEST_P(HostileArchives, FailAndChangeNothing)
{
    auto const& c = GetParam();
    fs::create_directories(mcp() / "srv");
    std::ofstream(mcp() / "srv/sentinel") << "keep me";
    // Small limits keep the archives small. The three normal entries plus one extra stay below
    // both, so the other cases fail for their own reason.
    context.limits.max_archive_entries = 10;
    context.limits.max_unpacked_bytes = 4096;
    serve("/a", archive_bytes(scratch, c.kind, c.entries));

    auto result = install("/a", c.kind == ArchiveKind::Zip ? "srv.zip" : "srv.tar.gz");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, c.error);
    EXPECT_EQ(listing(), (std::vector<std::string> { "srv", "srv/sentinel" }));
    EXPECT_EQ(testing::file_text(mcp() / "srv/sentinel"), "keep me");
    EXPECT_FALSE(fs::exists(root / "escaped"));
}

// The extra entry goes last, so the installer meets valid entries before the bad one and must
// still leave nothing of them behind.
std::vector<ArchiveEntry> with(std::vector<ArchiveEntry> entries, ArchiveEntry extra)
{
    entries.push_back(std::move(extra));
    return entries;
}

std::vector<ArchiveEntry> many_entries()
{
    auto entries = server_entries();
    // Ten more make 13 entries, over the limit of 10 that the test sets.
    for (int i = 0; i < 10; ++i)
        entries.push_back({ "srv/f" + std::to_string(i), "x" });
    return entries;
}

// Links are refused whatever they point to: the hard link's target is a file of the same archive.
// A plain file called "srv" is no server folder, and the program counts only directly under
// "srv/", not in "srv/bin/".
INSTANTIATE_TEST_SUITE_P(Cases, HostileArchives,
    ::testing::Values(
        HostileCase { "absolute_path", ArchiveKind::TarGzip, with(server_entries(), { "/tmp/escaped", "x" }),
            "Unsafe archive entry '/tmp/escaped': an absolute path" },
        HostileCase { "dot_dot", ArchiveKind::TarGzip, with(server_entries(), { "srv/../../../escaped", "x" }),
            "Unsafe archive entry 'srv/../../../escaped': a \"..\" component" },
        HostileCase { "zip_dot_dot", ArchiveKind::Zip, with(server_entries(), { "../escaped", "x" }),
            "Unsafe archive entry '../escaped': a \"..\" component" },
        HostileCase { "symbolic_link", ArchiveKind::TarGzip, with(server_entries(), { "srv/link", "", Kind::Symlink, 0777, "/etc" }),
            "Unsafe archive entry 'srv/link': a symbolic link" },
        HostileCase { "zip_symbolic_link", ArchiveKind::Zip, with(server_entries(), { "srv/link", "", Kind::Symlink, 0777, "../.." }),
            "Unsafe archive entry 'srv/link': a symbolic link" },
        HostileCase { "hard_link", ArchiveKind::TarGzip,
            with(server_entries(), { "srv/hard", "", Kind::Hardlink, 0644, "srv/lib/data.txt" }),
            "Unsafe archive entry 'srv/hard': a hard link" },
        HostileCase { "device", ArchiveKind::TarGzip, with(server_entries(), { "srv/tty", "", Kind::Device }),
            "Unsafe archive entry 'srv/tty': a device" },
        HostileCase { "pipe", ArchiveKind::TarGzip, with(server_entries(), { "srv/fifo", "", Kind::Fifo }),
            "Unsafe archive entry 'srv/fifo': a pipe" },
        HostileCase { "another_folder", ArchiveKind::TarGzip, with(server_entries(), { "other/x", "x" }),
            "Unsafe archive entry 'other/x': outside the folder \"srv/\"" },
        HostileCase { "file_named_like_the_folder", ArchiveKind::Zip, { { "srv", "x" } },
            "Unsafe archive entry 'srv': outside the folder \"srv/\"" },
        HostileCase { "too_many_entries", ArchiveKind::TarGzip, many_entries(), "The archive holds more than 10 entries" },
        HostileCase { "too_many_bytes", ArchiveKind::Zip, with(server_entries(), { "srv/big", std::string(5000, 'b') }),
            "The archive unpacks to more than 4096 bytes" },
        HostileCase { "no_program", ArchiveKind::Zip, { { "srv/readme", "x" } }, "The archive holds no srv/mcp-server-filesystem" },
        HostileCase { "program_elsewhere", ArchiveKind::TarGzip, { { "srv/bin/mcp-server-filesystem", "x" } },
            "The archive holds no srv/mcp-server-filesystem" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(McpInstaller, RefusesWhatIsNoArchiveAndErrorAnswers)
{
    // The 404 is refused for its status, whatever its body holds, while the second answer arrives
    // with status 200 and fails as an archive.
    serve("/page", "<html>not found</html>", 404);
    serve("/text", "this is not an archive");
    auto page = install("/page", "srv.zip");
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error().message, "Download failed: HTTP 404");
    auto text = install("/text", "srv.tar.gz");
    ASSERT_FALSE(text.ok());
    // Either message will do, as it depends on whether the archive reader gives up on opening the
    // data or on reading it.
    EXPECT_TRUE(text.error().message.starts_with("Failed to read archive: ") || text.error().message.starts_with("Failed to open archive: "))
        << text.error().message;
    EXPECT_EQ(listing(), std::vector<std::string> {});
}

TEST_F(McpInstaller, StopsADownloadPastItsLimit)
{
    // The body of 5000 bytes is five times the limit, and the partly loaded file must not remain.
    context.limits.max_download_bytes = 1000;
    serve("/big", std::string(5000, 'z'));
    auto result = install("/big", "srv.zip");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "The download is larger than 1000 bytes");
    EXPECT_EQ(listing(), std::vector<std::string> {});
}

TEST_F(McpInstaller, FollowsRedirectsOnlyWithinTheAddressRules)
{
    serve("/srv.zip", archive_bytes(scratch, ArchiveKind::Zip, server_entries()));
    peer.get("/moved", [&](httplib::Request const&, httplib::Response& res) { res.set_redirect(peer.url() + "/srv.zip"); });
    peer.get("/away", [](httplib::Request const&, httplib::Response& res) { res.set_redirect("http://198.51.100.7/srv.zip"); });

    // Comes before the redirect that works. Once the program is installed, a further call would
    // return its path without a request and never meet the bad redirect.
    auto away = install("/away", "srv.zip");
    ASSERT_FALSE(away.ok());
    EXPECT_EQ(away.error().message, "Downloads must use https (http only from this machine): http://198.51.100.7/srv.zip");
    ASSERT_TRUE(install("/moved", "srv.zip").ok());
}

TEST(DownloadAddress, IsHttpsOrLoopbackHttp)
{
    // The whole 127 block counts as loopback, as does the IPv6 form, with or without a port.
    // Below, a host that merely begins with "localhost" is refused, and so are other schemes even
    // on this machine.
    for (auto url : { "https://example.com/a.zip", "http://localhost:8080/a.zip", "http://127.0.0.1/a", "http://127.9.0.3/a", "http://[::1]:9/a" })
        EXPECT_TRUE(check_download_address(url).ok()) << url;
    for (auto url : { "http://example.com/a.zip", "http://localhost.example.com/a", "ftp://localhost/a", "file:///etc/passwd", "http://10.0.0.1/a" })
        EXPECT_FALSE(check_download_address(url).ok()) << url;
    EXPECT_EQ(check_download_address("not a url").error().message, "Not a valid address: not a url");
}

TEST_F(McpInstaller, RefusesBadNamesAfterMakingTheFolder)
{
    auto tgz = install("/x", "srv.tgz");
    ASSERT_FALSE(tgz.ok());
    EXPECT_EQ(tgz.error().message, "Only archive files (.tar.gz, .zip) are supported");
    // The folder is made before the name is checked, so it exists although the installation was
    // refused.
    EXPECT_TRUE(fs::is_directory(mcp()));
    EXPECT_FALSE(install("/x", "../srv.zip").ok());
    EXPECT_EQ(listing(), std::vector<std::string> {});
    EXPECT_TRUE(peer.requests().empty());
}

TEST_F(McpInstaller, TellsTheFolderWithoutMakingIt)
{
    auto path = get_mcp_binary_path(context);
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(path.value(), mcp().string());
    EXPECT_FALSE(fs::exists(mcp()));

    // The context refers to this object, so the change takes effect at once. It comes last because
    // mcp() needs the folder.
    folders.data_folder.reset();
    EXPECT_FALSE(get_mcp_binary_path(context).ok());
    EXPECT_FALSE(install("/x", "srv.zip").ok());
}

}
}
