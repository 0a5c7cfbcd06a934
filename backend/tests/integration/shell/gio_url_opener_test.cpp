/*
 * Opens addresses through the real opener on a desktop that consists of one handler script, and
 * reads from a file what the script was started with. The suite writes the script, its desktop
 * entry and the default applications once, then points the XDG variables at them before the first
 * address is opened. Each test starts without a record file. The script runs as a separate
 * process, so recorded polls the file for the expected number of lines.
 */
#include "platform/system_platform.h"
#include "platform/url_opener.h"

#include "child_process.h"
#include "file_text.h"
#include "scoped_environment.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kesmor::platform {
namespace {

using namespace std::chrono_literals;
using testing::run_command;
using testing::ScopedEnvironment;
using testing::TempDir;
using testing::wait_until;

// A desktop of the test's own whose only handler, for https and mailto,
// records the arguments it was started with.
class DesktopHandlers : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Static, because the record path and the environment refer to this folder for the whole
        // suite, long after this function returns.
        static TempDir root;
        s_record = root / "opened.txt";
        auto handler = root / "record-arguments";
        // Each argument gets a line of its own, so an address split into two arguments would show
        // as two lines. Output is appended, which keeps earlier calls of the same test.
        std::ofstream(handler) << "#!/bin/sh\nfor argument in \"$@\"; do printf '%s\\n' \"$argument\"; done >> "
                               << s_record.string() << "\n";
        ::chmod(handler.c_str(), 0755);
        std::filesystem::create_directories(root / "data/applications");
        // The entry claims https and mailto but not tel, which the last test relies on. The
        // system's own entries stay out of sight because XDG_DATA_DIRS names a folder that is
        // never created.
        std::ofstream(root / "data/applications/kesmor-test-handler.desktop")
            << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << handler.string()
            << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n";
        std::filesystem::create_directories(root / "config");
        std::ofstream(root / "config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=kesmor-test-handler.desktop\n"
               "x-scheme-handler/mailto=kesmor-test-handler.desktop\n";

        // GIO reads these once, at its first use in this process.
        s_environment.emplace(std::map<std::string, std::string> { { "XDG_DATA_HOME", (root / "data").string() },
            { "XDG_CONFIG_HOME", (root / "config").string() }, { "XDG_DATA_DIRS", (root / "none").string() },
            { "XDG_CONFIG_DIRS", (root / "none").string() } });
    }

    static void TearDownTestSuite() { s_environment.reset(); }

    // Removing a file that does not exist is no error, so this also works before the first record.
    void SetUp() override { std::filesystem::remove(s_record); }

    // Returns early once count lines are there; after ten seconds it returns what it has, so that
    // a failed comparison shows it.
    std::vector<std::string> recorded(size_t count)
    {
        std::vector<std::string> lines;
        wait_until(
            [&] {
                // Each poll reads the file from its start, so lines from the poll before must go.
                lines.clear();
                std::istringstream text(testing::file_text(s_record));
                for (std::string line; std::getline(text, line);)
                    lines.push_back(line);
                return lines.size() >= count;
            },
            10s);
        return lines;
    }

    static inline std::filesystem::path s_record;
    static inline std::optional<ScopedEnvironment> s_environment;
};

TEST_F(DesktopHandlers, ReceiveTheAddressAsOneArgumentThatNoShellReads)
{
    TempDir scratch;
    auto marker = scratch / "ran";
    // The address holds two forms of command substitution, an ampersand, quotes and spaces. A
    // shell reading it would create the marker or break the address apart.
    auto url = "https://example.com/search?q=$(touch " + marker.string() + ")&x='a b'`id`";
    auto opener = make_url_opener();
    auto opened = opener->open(url);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_EQ(recorded(1), std::vector<std::string> { url });
    EXPECT_FALSE(std::filesystem::exists(marker));

    ASSERT_TRUE(opener->open("mailto:someone@example.com?subject=Hello").ok());
    // The second address is appended after the first, so the wait is for two lines and the last
    // one is compared.
    EXPECT_EQ(recorded(2).back(), "mailto:someone@example.com?subject=Hello");

    // The handlers were started detached: nothing is left for this process
    // to reap.
    auto children = run_command({ "ps", "-o", "stat=,comm=", "--ppid", std::to_string(getpid()) });
    std::istringstream lines(children.output);
    // A state beginning with Z is a child that has ended but has not been reaped.
    for (std::string line; std::getline(lines, line);)
        EXPECT_FALSE(line.starts_with('Z')) << line;
}

TEST_F(DesktopHandlers, AnAddressWithoutAHandlerFails)
{
    auto opened = make_url_opener()->open("tel:+55-11-5555-0100");
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message, "no program on this desktop opens such addresses");
}

}
}
