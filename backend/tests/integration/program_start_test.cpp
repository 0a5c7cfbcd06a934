/*
 * Starts the real program as a child process with its home and XDG folders under a temporary root,
 * then judges it from outside: by its visible window, its database file, its standard error and
 * its exit status.
 */
#include "child_process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace kesmor::testing {
namespace {

using namespace std::chrono_literals;

ChildProcess::Options program_in(TempDir const& root)
{
    return { .argv = { KESMOR_PROGRAM },
        .env = { { "HOME", (root / "home").string() }, { "XDG_DATA_HOME", (root / "data").string() },
            { "XDG_CONFIG_HOME", (root / "config").string() }, { "XDG_CACHE_HOME", (root / "cache").string() } },
        .output_folder = root / "output" };
}

TEST(ProgramStart, OpensItsDatabaseAndShowsAWindow)
{
    TempDir root;
    ChildProcess program(program_in(root));
    // The search fails until a visible window of this process exists, so it is repeated until its
    // status is 0.
    bool mapped = wait_until(
        [&] { return run_command({ "xdotool", "search", "--onlyvisible", "--pid", std::to_string(program.pid()) }).status == 0; },
        20s);
    EXPECT_TRUE(mapped) << program.standard_error();
    EXPECT_TRUE(std::filesystem::exists(root / "data/quilm/quilm.db"));
    program.signal(SIGTERM);
    EXPECT_TRUE(program.wait_for_exit(10s).has_value());
}

TEST(ProgramStart, AnUnopenableDatabaseEndsWithStatus101)
{
    TempDir root;
    // XDG_DATA_HOME names this path, so a plain file here keeps data/quilm from being created and
    // the database from opening.
    std::ofstream(root / "data") << "a file where the data folder should be";
    ChildProcess program(program_in(root));
    auto status = program.wait_for_exit(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 101);
    EXPECT_NE(program.standard_error().find("[PANIC] "), std::string::npos) << program.standard_error();
}

}
}
