/*
 * Checks the exit and restart commands through a Recorder, which notes the calls so that the test
 * process itself goes on. The start_detached tests launch a real program instead. One has a shell
 * write what it inherited to a file, which the test waits for and reads; the other checks the
 * error for a program that does not exist.
 */
#include "services/process/process_service.h"

#include "file_text.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace kesmor::host {
namespace {

using nlohmann::json;

struct Recorder {
    std::vector<int> exits;
    int relaunches = 0;
    std::optional<Error> relaunch_failure;

    // The callbacks hold a pointer to this Recorder, so it must outlive the control it hands out.
    ProcessControl control()
    {
        return { [this](int status) { exits.push_back(status); },
            [this]() -> Result<void> {
                // Counted before the failure is looked at, so a failed attempt counts too.
                ++relaunches;
                if (relaunch_failure)
                    return *relaunch_failure;
                return {};
            } };
    }
};

TEST(ProcessService, ExitsWithTheCodeGiven)
{
    Recorder recorder;
    EXPECT_TRUE(call_process_command(recorder.control(), "exit", json::object()).ok());
    EXPECT_TRUE(call_process_command(recorder.control(), "exit", { { "code", 3 } }).ok());
    auto bad = call_process_command(recorder.control(), "exit", { { "code", "3" } });
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "invalid args `code` for command `exit`: expected a whole number");
    // A missing code means 0, and the refused text "3" caused no exit.
    EXPECT_EQ(recorder.exits, (std::vector<int> { 0, 3 }));
    EXPECT_EQ(recorder.relaunches, 0);
}

TEST(ProcessService, RestartsOnlyOnceTheNewInstanceStarted)
{
    Recorder recorder;
    EXPECT_TRUE(call_process_command(recorder.control(), "restart", json::object()).ok());
    // The old instance exits with 0 once the relaunch has succeeded.
    EXPECT_EQ(recorder.exits, std::vector<int> { 0 });

    recorder.exits.clear();
    recorder.relaunch_failure = Error { "cannot start /k: No such file or directory" };
    auto failed = call_process_command(recorder.control(), "restart", json::object());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "Failed to restart: cannot start /k: No such file or directory");
    EXPECT_TRUE(recorder.exits.empty()) << "the program goes on";
}

// The new instance must not inherit what this process holds: an open file,
// an ignored signal, a blocked one.
TEST(ProcessService, StartsTheNewInstanceWithNothingOfThisOne)
{
    testing::TempDir dir;
    int opened = ::open("/dev/null", O_RDONLY);
    // F_DUPFD gives the lowest free descriptor from 50 up, clear of the low numbers the shell may
    // open for itself.
    int leaked = ::fcntl(opened, F_DUPFD, 50);  // no close-on-exec on purpose
    ::close(opened);
    ASSERT_GE(leaked, 50);
    // Ignored signals and the signal mask both survive exec, so the child would show them if
    // start_detached did not reset them.
    auto* previous = std::signal(SIGUSR1, SIG_IGN);
    sigset_t blocked, saved;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &blocked, &saved);

    // The shell reads its own status with builtins only: while it waits for
    // a child of its own, it blocks every signal for a moment, and a child
    // reading the status then would see that mask.
    auto out = dir.path() / "out";
    // The text goes to a .part file and is then renamed, so the wait below cannot find a
    // half-written one. mv runs only after the status has been read.
    auto script = "{ test -e /proc/$$/fd/" + std::to_string(leaked)
        + " && echo leaked || echo closed; while IFS= read -r line; do case $line in SigIgn:*|SigBlk:*) echo \"$line\";; esac; done < /proc/$$/status; } > "
        + out.string() + ".part && mv " + out.string() + ".part " + out.string();
    auto started = start_detached("/bin/sh", { "sh", "-c", script });

    // Undone before the first check on the result, so a failed start does not leave the test
    // process with these signal settings.
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    std::signal(SIGUSR1, previous);
    ::close(leaked);
    ASSERT_TRUE(started.ok()) << started.error().message;

    // Waits at most 500 * 10 ms = 5 s.
    for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto text = testing::file_text(out);
    EXPECT_TRUE(text.starts_with("closed\n")) << text;
    auto mask = [&](std::string const& name) {
        auto at = text.find(name + ":");
        // The masks are hexadecimal, with signal n at bit n - 1. A missing line gives all ones, so
        // the bit checks below fail and do not pass by accident.
        return at == std::string::npos ? ~0ull : std::stoull(text.substr(at + name.size() + 1), nullptr, 16);
    };
    EXPECT_EQ(mask("SigIgn") & (1ull << (SIGUSR1 - 1)), 0u) << text;
    EXPECT_EQ(mask("SigBlk") & (1ull << (SIGUSR2 - 1)), 0u) << text;
}

TEST(ProcessService, FailsWithTheSystemsTextForAMissingProgram)
{
    auto started = start_detached("/nonexistent/kesmor", { "kesmor" });
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().message, "cannot start /nonexistent/kesmor: No such file or directory");
}

}
}
