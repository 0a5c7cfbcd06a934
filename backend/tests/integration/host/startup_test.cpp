/*
 * Runs the built program as a child process with its home and XDG folders inside a temporary
 * folder, then judges it by its exit status, its standard error and the files it leaves. One test
 * blocks the data folder and expects an early exit. The other lets the program start, shows its
 * window with the shortcut through xdotool and ends it with SIGTERM, so it needs an X display.
 */
#include "child_process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

namespace kesmor::testing {
namespace {

using namespace std::chrono_literals;

// Just names the folders without creating them, which lets a test put something else in their
// place before the program starts.
ChildProcess::Options program_in(TempDir const& root)
{
    return { .argv = { KESMOR_PROGRAM },
        .env = { { "HOME", (root / "home").string() }, { "XDG_DATA_HOME", (root / "data").string() },
            { "XDG_CONFIG_HOME", (root / "config").string() }, { "XDG_CACHE_HOME", (root / "cache").string() } },
        .output_folder = root / "output" };
}

// A final newline adds no empty line, so "a\nb\n" gives two lines, while blank lines in between
// are kept and counted.
std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(Startup, ADatabaseFailurePrintsTheBannerAndOnePanicLine)
{
    TempDir root;
    // The temporary stream closes at the end of this statement, so the file is in place before the
    // program starts. No folder can be made beneath a regular file.
    std::ofstream(root / "data") << "a file where the data folder should be";
    ChildProcess program(program_in(root));
    auto status = program.wait_for_exit(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 101);
    auto lines = lines_of(program.standard_error());
    ASSERT_EQ(lines.size(), 2u) << program.standard_error();
    EXPECT_EQ(lines[0], "[MAIN] Starting Kesmor...");
    EXPECT_TRUE(lines[1].starts_with("[PANIC] ")) << lines[1];
    EXPECT_NE(lines[1].find("Failed to initialize database: "), std::string::npos) << lines[1];
    EXPECT_FALSE(std::filesystem::exists(root / "cache/com.kesmor.desktop")) << "the window system was started";
}

TEST(Startup, ANormalStartPrintsOnlyTheBannerAndServesThePage)
{
    TempDir root;
    ChildProcess program(program_in(root));
    // xdotool search exits with 0 when it finds a matching window, so the status alone answers the
    // question.
    auto visible = [&] {
        return run_command({ "xdotool", "search", "--onlyvisible", "--pid", std::to_string(program.pid()) }).status == 0;
    };
    // The tray icon is written by the setup, right before the shortcuts are
    // grabbed; until the user asks, no window shows.
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(root / "cache/com.kesmor.desktop/tray/kesmor-tray.png"); }, 30s))
        << program.standard_error();
    EXPECT_FALSE(visible());
    bool mapped = false;
    // The icon file appears before the shortcuts are grabbed, so an early key press may go
    // unheard. Up to five are sent, each given three seconds, and none follows once a window
    // shows.
    for (int attempt = 0; attempt < 5 && !mapped; ++attempt) {
        run_command({ "xdotool", "key", "ctrl+space" });
        mapped = wait_until(visible, 3s);
    }
    EXPECT_TRUE(mapped) << program.standard_error();
    EXPECT_TRUE(std::filesystem::exists(root / "data/quilm/quilm.db"));
    // The page's storage lives in the application's data folder.
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(root / "data/com.kesmor.desktop/webview"); }, 10s));
    program.signal(SIGTERM);
    // Standard error is read after the exit, when nothing more can be added to it.
    ASSERT_TRUE(program.wait_for_exit(10s).has_value());
    auto lines = lines_of(program.standard_error());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "[MAIN] Starting Kesmor...");
    // Then only what the shortcut itself prints: the title it captured.
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].starts_with("[DEBUG] Capturing active window before spotlight: '")) << lines[i];
}

}
}
