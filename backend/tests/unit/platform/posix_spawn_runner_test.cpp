/*
 * Runs real programs through the process runner and checks the exit code, the captured output, the
 * limits and the state a child starts in. Most tests take a spec from bash, change a field or two
 * and pass it to run, which turns a failed start into a test failure. The table of failures calls
 * the runner directly, since an error is the expected result there. Where a run must be cut short
 * or must not wait, the script sleeps far longer than the limit, so waiting for it would show in
 * the outcome.
 */
#include "platform/process_runner.h"
#include "platform/system_platform.h"
#include "platform/utf8.h"

#include "child_process.h"
#include "file_text.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kesmor::platform {
namespace {

using namespace std::chrono_literals;
using kesmor::testing::TempDir;
using kesmor::testing::wait_until;

constexpr std::size_t MIB = 1 << 20;

// The limit of 30 seconds ends a script that hangs by mistake; tests of the deadline set a shorter
// one.
ProcessSpec bash(std::string script)
{
    ProcessSpec spec;
    spec.argv = { "bash", "-c", std::move(script) };
    spec.timeout = 30s;
    return spec;
}

// True once the process is gone or only a zombie waiting for whoever
// adopted it.
bool process_gone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // No file for the process, or nothing to read in it, means that it has been reaped.
    if (!std::getline(stat, line))
        return true;
    // The name stands in brackets and may hold brackets itself, so the last one is searched for.
    // The state is two places on: in "42 (sleep) Z" the bracket is at 9 and the Z at 11.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

class PosixSpawnRunnerTest : public ::testing::Test {
protected:
    // Uses EXPECT because ASSERT needs a function that returns void. After a failed start the
    // caller gets an empty outcome, so its own checks still run.
    ProcessOutcome run(ProcessSpec const& spec)
    {
        auto outcome = runner->run(spec);
        EXPECT_TRUE(outcome.ok()) << outcome.error().message;
        return outcome.ok() ? std::move(outcome).value() : ProcessOutcome {};
    }

    std::unique_ptr<ProcessRunner> runner = make_process_runner();
    TempDir temp;
};

struct OutputCase {
    std::string_view name;
    std::string script;
    int exit_code;
    std::string stdout_bytes;
    std::string stderr_bytes;
    friend void PrintTo(OutputCase const& c, std::ostream* out) { *out << c.name; }
};

class RunnerOutputTest : public PosixSpawnRunnerTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(RunnerOutputTest, GivesTheExitCodeAndBothStreams)
{
    auto const& c = GetParam();
    auto outcome = run(bash(c.script));
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    EXPECT_EQ(outcome.stdout_bytes, c.stdout_bytes);
    EXPECT_EQ(outcome.stderr_bytes, c.stderr_bytes);
    EXPECT_FALSE(outcome.timed_out);
}

// A child ended by a signal gives 128 plus the number, so SIGTERM, 15, gives 143. The expected
// bytes are written as two literals because the b after \xc3 would otherwise be read as another
// hex digit.
INSTANTIATE_TEST_SUITE_P(Cases, RunnerOutputTest,
    ::testing::Values(OutputCase { "exit_3_with_both_streams", "echo out; echo err >&2; exit 3", 3, "out\n", "err\n" },
        OutputCase { "ended_by_a_signal", "echo before; kill -TERM $$", 128 + SIGTERM, "before\n", "" },
        OutputCase { "bytes_kept_as_written", "printf 'a\\xff\\xc3b'", 0, "a\xff\xc3"
                                                                             "b",
            "" },
        OutputCase { "empty_output", "true", 0, "", "" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(PosixSpawnRunnerTest, DrainsBothStreamsTogether)
{
    // 200 KB to standard error first: a reader that waited on standard
    // output alone would never see the end.
    auto outcome = run(bash("head -c 200000 /dev/zero | tr '\\0' e >&2; head -c 200000 /dev/zero | tr '\\0' o"));
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.stdout_bytes, std::string(200000, 'o'));
    EXPECT_EQ(outcome.stderr_bytes, std::string(200000, 'e'));
}

TEST_F(PosixSpawnRunnerTest, KeepsTheFirstMebibyteOfEachStreamAndCutsAtACharacter)
{
    // Three mebibytes are written and the first is kept.
    auto ascii = run(bash("head -c 3145728 /dev/zero | tr '\\0' x"));
    EXPECT_EQ(ascii.exit_code, 0) << "the rest is read and dropped, so the writer is not stopped";
    EXPECT_EQ(ascii.stdout_bytes, std::string(MIB, 'x'));

    // One byte, then two-byte characters: the cap splits the last one.
    auto accents = run(bash("printf a >&2; yes é | tr -d '\\n' | head -c 3000000 >&2"));
    // The cap is 1048576 bytes. The first letter and 524287 characters of two bytes make 1048575,
    // and the one byte left cannot hold another, so it is dropped.
    EXPECT_EQ(accents.stderr_bytes.size(), MIB - 1);
    EXPECT_TRUE(utf8::is_valid(accents.stderr_bytes));
    EXPECT_TRUE(accents.stderr_bytes.ends_with("é"));
}

TEST_F(PosixSpawnRunnerTest, FailsTheRunAtTheCapWhenAsked)
{
    // yes writes without end, so only the cap can stop this run before its time limit.
    auto spec = bash("yes");
    spec.max_output_bytes = 1000;
    spec.overflow = OutputOverflow::Fail;
    auto outcome = run(spec);
    // The outcome names the stream that reached the cap. The child was killed for it, which gives
    // 128 + 9 = 137, and this is kept apart from running out of time.
    EXPECT_EQ(outcome.overflowed, StreamId::Stdout);
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 128 + SIGKILL);
    EXPECT_LE(outcome.stdout_bytes.size(), 1000u);
}

// An ignored signal stays ignored across exec, so a child would inherit this setting unless the
// runner resets it. The setting belongs to the whole process, so it is put back after each test.
class IgnoringSigpipe : public PosixSpawnRunnerTest {
protected:
    void SetUp() override { m_previous = std::signal(SIGPIPE, SIG_IGN); }
    void TearDown() override { std::signal(SIGPIPE, m_previous); }

private:
    void (*m_previous)(int) = SIG_DFL;
};

TEST_F(IgnoringSigpipe, ChildrenGetTheDefaultSignalsBack)
{
    auto pipeline = run(bash("yes | head -1"));
    EXPECT_EQ(pipeline.stdout_bytes, "y\n");
    EXPECT_EQ(pipeline.stderr_bytes, "") << "yes died of SIGPIPE instead of reporting the broken pipe";

    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    // The mask of blocked signals passes through exec as well. It is set only around the run and
    // lifted again before the checks.
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    ProcessSpec grep;
    // grep reads its own status here. It is started directly, with no shell in between that could
    // change the signals.
    grep.argv = { "grep", "-E", "^Sig(Ign|Blk)", "/proc/self/status" };
    auto status = run(grep);
    pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
    auto lines = status.stdout_bytes;
    ASSERT_TRUE(lines.starts_with("SigBlk:\t")) << lines;
    // "SigBlk:" and a tab take 8 characters, and 16 hex digits follow, one bit for each signal.
    EXPECT_EQ(std::stoull(lines.substr(8, 16), nullptr, 16), 0u) << "a signal is still blocked: " << lines;
    auto ignored = lines.find("SigIgn:\t");
    ASSERT_NE(ignored, std::string::npos) << lines;
    // The standard signals, 1 to 31. The C library's posix_spawn leaves its
    // two internal real-time signals (32 and 33) ignored; a program built on
    // it takes them back at its start.
    EXPECT_EQ(std::stoull(lines.substr(ignored + 8, 16), nullptr, 16) & 0x7fffffffu, 0u)
        << "a signal is still ignored: " << lines;
}

TEST_F(PosixSpawnRunnerTest, TheChildLeadsItsOwnGroupAndHasOnlyTheStandardDescriptors)
{
    // Opened without close-on-exec, as a careless library would.
    int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    // The script prints every open descriptor from 3 to well past the leaked one, then its process
    // id and group, which are fields 0 and 4 of its stat line.
    auto descriptors = run(bash("for fd in $(seq 3 " + std::to_string(leaked + 64)
        + "); do [ -e /proc/self/fd/$fd ] && echo $fd; done; read -a f < /proc/$$/stat; echo \"${f[0]} ${f[4]}\""));
    ::close(leaked);
    auto lines = descriptors.stdout_bytes;
    auto blank = lines.find(' ');
    ASSERT_NE(blank, std::string::npos) << lines;
    auto pid = lines.substr(0, blank);
    // The group equals the process id when the child leads it. A leaked descriptor would put a
    // line such as "3" in front and make the two sides differ.
    EXPECT_EQ(lines, pid + " " + pid + "\n") << "no descriptor beyond 2, and the group is the child's own";
}

TEST_F(PosixSpawnRunnerTest, AnswersWhenTheChildEndsThoughABackgroundProcessHoldsThePipes)
{
    auto spec = bash("sleep 30 & echo $!");
    // The background sleep inherits both pipes and keeps them open for 30 seconds. A run that
    // waited for the end of the output would reach this limit of 20 first.
    spec.timeout = 20s;
    auto outcome = run(spec);
    EXPECT_FALSE(outcome.timed_out) << "the call waited for the background process";
    EXPECT_EQ(outcome.exit_code, 0);
    // The script printed the id of the background process; stoi stops at the line break after it.
    auto background = std::stoi(outcome.stdout_bytes);
    EXPECT_FALSE(process_gone(background)) << "the background process lives on";
    ::kill(background, SIGKILL);
}

TEST_F(PosixSpawnRunnerTest, ADeadlineKillsTheWholeGroup)
{
    // The shell starts one sleep in the background and waits on another, so killing the shell
    // alone would leave both running.
    auto spec = bash("sleep 60 & echo $!; sleep 60");
    spec.timeout = 300ms;
    auto outcome = run(spec);
    EXPECT_TRUE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 128 + SIGKILL);
    auto grandchild = std::stoi(outcome.stdout_bytes);
    // The kill reaches the other process on its own time, so this polls. Five seconds is far less
    // than the 60 it would sleep if it had been missed.
    EXPECT_TRUE(wait_until([&] { return process_gone(grandchild); }, 5s)) << "the background sleep outlived the run";

    auto immediate = bash("echo never");
    // Zero is a deadline that has already passed, not the absence of a limit.
    immediate.timeout = 0ms;
    EXPECT_TRUE(run(immediate).timed_out);
}

TEST_F(PosixSpawnRunnerTest, WritesStandardInputWhileReading)
{
    // More than a pipe holds, both ways at once.
    std::string request(MIB, 'r');
    auto echo = bash("cat");
    echo.stdin_bytes = request;
    auto echoed = run(echo);
    EXPECT_EQ(echoed.stdout_bytes, request);
    EXPECT_FALSE(echoed.stdin_error);

    // An empty input still has to be closed, or cat would wait for more and "end" would not appear
    // before the limit.
    auto empty = bash("cat; echo end");
    empty.stdin_bytes = "";
    EXPECT_EQ(run(empty).stdout_bytes, "end\n");

    auto without = bash("cat; echo end");
    EXPECT_EQ(run(without).stdout_bytes, "end\n") << "no input means /dev/null";
}

TEST_F(IgnoringSigpipe, AChildThatDoesNotReadItsInputGivesABrokenPipe)
{
    // The child exits without reading, and a mebibyte does not fit in a pipe, so the write is
    // bound to meet the closed end.
    auto spec = bash("exit 4");
    spec.stdin_bytes = std::string(MIB, 'r');
    auto outcome = run(spec);
    EXPECT_EQ(outcome.exit_code, 4);
    // The unread input is noted beside the exit code and does not turn the run into an error.
    EXPECT_EQ(outcome.stdin_error, "Broken pipe");
}

TEST_F(PosixSpawnRunnerTest, AChildThatDoesNotReadItsInputCannotHoldTheCall)
{
    // SIGPIPE at its default in this process: the runner holds it back.
    auto spec = bash("sleep 30");
    // The pipe fills and nobody empties it. A runner that blocked in its write would miss the
    // deadline.
    spec.stdin_bytes = std::string(MIB, 'r');
    spec.timeout = 300ms;
    auto outcome = run(spec);
    EXPECT_TRUE(outcome.timed_out);

    // The child closes its input but lives on for a moment, so the write fails while it still
    // runs. What it prints afterwards must be collected all the same.
    auto closing = bash("exec 0<&-; sleep 0.2; echo done");
    closing.stdin_bytes = std::string(MIB, 'r');
    auto closed = run(closing);
    EXPECT_EQ(closed.stdout_bytes, "done\n");
    EXPECT_EQ(closed.stdin_error, "Broken pipe");
}

TEST_F(PosixSpawnRunnerTest, OutputClosedWaitsForTheEndOfStandardOutput)
{
    // A process the child left behind writes the rest of the answer.
    auto spec = bash("(sleep 0.3; echo late) & echo early");
    // The shell exits right after "early", but the subshell holds standard output for 0.3 seconds
    // more. Ending with the child, as the default does, could lose "late"; ending with the output
    // keeps it along with the exit code of the shell.
    spec.end = RunEnd::OutputClosed;
    auto outcome = run(spec);
    EXPECT_EQ(outcome.stdout_bytes, "early\nlate\n");
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_FALSE(outcome.timed_out);
}

TEST_F(PosixSpawnRunnerTest, OutputClosedKillsAChildThatLingers)
{
    // Standard output is closed before the sleep starts, so its end is seen at once while the
    // child has 30 seconds to go.
    auto spec = bash("echo answer; exec >&-; sleep 30");
    spec.end = RunEnd::OutputClosed;
    // Time left to the child after its output has ended. It is killed when this runs out, which
    // gives 137 but does not count as a timeout, as the spec's own limit was not reached.
    spec.linger_after_output = 200ms;
    auto outcome = run(spec);
    EXPECT_EQ(outcome.stdout_bytes, "answer\n");
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 128 + SIGKILL);
}

TEST_F(PosixSpawnRunnerTest, SetsTheChildsEnvironmentAndFolderOnly)
{
    // The later check that this process kept its environment would mean nothing if the variable
    // were already set.
    ASSERT_EQ(std::getenv("KESMOR_RUNNER_PROBE"), nullptr);
    auto spec = bash("echo \"$KESMOR_RUNNER_PROBE ${HOME-unset} $(pwd)\"");
    // A pair with a value sets the variable for the child, and one without a value removes it.
    spec.environment = { { "KESMOR_RUNNER_PROBE", "a b" }, { "HOME", std::nullopt } };
    spec.working_directory = temp.path().string();
    auto outcome = run(spec);
    // The shell prints the resolved path when the PWD it inherits names another folder, so links
    // in the temporary path are resolved here too.
    EXPECT_EQ(outcome.stdout_bytes, "a b unset " + std::filesystem::canonical(temp.path()).string() + "\n");
    EXPECT_EQ(std::getenv("KESMOR_RUNNER_PROBE"), nullptr);
    EXPECT_NE(std::getenv("HOME"), nullptr);
}

TEST_F(PosixSpawnRunnerTest, SearchesTheChildsPath)
{
    auto program = temp / "kesmor-runner-probe";
    // The script prints its arguments as they arrive. The quotes and "$(x)" must come back
    // unchanged, which shows that no shell has read them on the way.
    std::ofstream(program) << "#!/bin/sh\necho found \"$@\"\n";
    ::chmod(program.c_str(), 0755);
    ProcessSpec spec;
    spec.argv = { "kesmor-runner-probe", "$(x) 'y'" };
    // The folder is only on the child's PATH, so a search of this process's own would not find the
    // program. The search must also go on past the first entry, which does not hold it.
    spec.environment = { { "PATH", "relative:" + temp.path().string() } };
    EXPECT_EQ(run(spec).stdout_bytes, "found $(x) 'y'\n");
}

struct FailureCase {
    std::string_view name;
    std::vector<std::string> argv;
    std::string working_directory;
    std::string message;
    friend void PrintTo(FailureCase const& c, std::ostream* out) { *out << c.name; }
};

class RunnerFailureTest : public PosixSpawnRunnerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RunnerFailureTest, FailsWithTheSystemsText)
{
    auto const& c = GetParam();
    ProcessSpec spec;
    spec.argv = c.argv;
    spec.working_directory = c.working_directory;
    // Calls the runner itself, because the helper of the fixture would report the expected error
    // as a failure.
    auto outcome = runner->run(spec);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message, c.message);
}

// In the case of the missing folder the program does exist, so the error can come only from the
// folder. An empty argument list is turned down with the runner's own text, as there is nothing
// for the system to refuse.
INSTANTIATE_TEST_SUITE_P(Cases, RunnerFailureTest,
    ::testing::Values(FailureCase { "unknown_program", { "kesmor-no-such-program" }, "", "No such file or directory" },
        FailureCase { "missing_path", { "/nonexistent/program" }, "", "No such file or directory" },
        FailureCase { "not_executable", { "/etc/passwd" }, "", "Permission denied" },
        FailureCase { "missing_folder", { "true" }, "/nonexistent/folder", "No such file or directory" },
        FailureCase { "no_program", {}, "", "no program to run" }),
    [](auto const& info) { return std::string(info.param.name); });

}
}
