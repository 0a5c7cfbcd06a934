/*
 * Tests listing and ending processes twice over: against a fake table whose rows, failures and
 * refusals the test sets, and against the system's real table with child processes started here.
 * The fake records which targets it was asked to end, so tests can tell a request that was refused
 * early from one that reached the table. The real-table tests first wait until a child runs the
 * copied program, because before exec it still carries the test's own name.
 */
#include "desktop_tool_fixture.h"

#include "commands/tools/process_tools.h"
#include "platform/process_table.h"
#include "platform/system_platform.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace kesmor::tools::testing {
namespace {

using namespace std::chrono_literals;
using kesmor::testing::ChildProcess;
using kesmor::testing::wait_until;
using nlohmann::json;
namespace fs = std::filesystem;

// The start value is derived from the pid, ten times as large, so a test can tell which row a
// target came from: pid 900 starts at 9000.
platform::ProcessEntry entry(std::int64_t pid, std::string name, std::uint64_t cpu_ms = 0, std::uint64_t rss = 0)
{
    return { pid, std::move(name), cpu_ms, rss, static_cast<std::uint64_t>(pid) * 10 };
}

class ProcessToolsTest : public ::testing::Test {
protected:
    ProcessToolsTest()
    {
        // The rows cover the awkward names: one with a blank, one with a byte that is not UTF-8,
        // one with letters outside ASCII, and a pair where "sleep" is a prefix of "sleeper".
        tools.table.processes
            = { entry(1, "systemd", 1250, 9000), entry(42, "Web Content", 61005, 120000), entry(77, "bad\xff", 0, 4),
                  entry(300, "Ünïcode", 10, 8), entry(301, "sleep", 0, 700), entry(302, "sleeper", 0, 700) };
        // Pid 42 has a program file unlike its listed name, so matching by either can be told
        // apart.
        tools.table.executables = { { 42, "firefox-esr" }, { 301, "sleep" } };
    }

    std::string processes(json const& args)
    {
        auto answer = process_list(args, tools.context);
        return answer.ok() ? answer->at("processes").get<std::string>() : answer.error().message;
    }

    // An error becomes a JSON string and an outcome stays an object, which lets callers tell them
    // apart with is_object().
    json kill(json const& args)
    {
        auto answer = process_kill(args, tools.context);
        return answer.ok() ? answer.value() : json(answer.error().message);
    }

    // The pids the table was asked to end, in order, whether or not it managed to.
    std::vector<std::int64_t> ended() const
    {
        std::vector<std::int64_t> pids;
        for (auto const& target : tools.table.ended)
            pids.push_back(target.pid);
        return pids;
    }

    DesktopToolFixture tools;
};

TEST_F(ProcessToolsTest, ListsEveryProcessAsOneLineOfFourFields)
{
    // Milliseconds print as seconds with two decimals, so 1250 gives 1.25s and 61005 gives 61.00s.
    // The blank in "Web Content" turns into "_" to keep four fields to a line, and the stray byte
    // becomes the replacement character U+FFFD.
    EXPECT_EQ(processes(json::object()),
        "1 systemd 1.25s 9000K\n42 Web_Content 61.00s 120000K\n77 bad\xef\xbf\xbd 0.00s 4K\n"
        "300 Ünïcode 0.01s 8K\n301 sleep 0.00s 700K\n302 sleeper 0.00s 700K");
}

TEST_F(ProcessToolsTest, FiltersLinesLetterCaseIgnored)
{
    EXPECT_EQ(processes({ { "search", "SLEEP" } }), "301 sleep 0.00s 700K\n302 sleeper 0.00s 700K");
    // Case folding has to reach beyond ASCII for this to match "Ünïcode".
    EXPECT_EQ(processes({ { "search", "üNÏ" } }), "300 Ünïcode 0.01s 8K");
    EXPECT_EQ(processes({ { "search", "no such thing" } }), "");
    EXPECT_EQ(processes({ { "search", "" } }).find("1 systemd"), 0u) << "an empty search keeps everything";

    // A table that cannot be read is an error with its cause, unlike a search without matches,
    // which gives empty text.
    tools.table.failure = Error { "Permission denied" };
    EXPECT_EQ(processes(json::object()), "Failed: Permission denied");
}

TEST_F(ProcessToolsTest, ProcessListHasTheTableLayout)
{
    tools.table.processes.resize(2);
    // The formatter splits the line again: pid and name get their own columns, while CPU time and
    // memory share the third.
    EXPECT_EQ(tools.answer("process_list", json::object()),
        "**📋 2 processos**\n\n| PID | Nome | CPU/Mem |\n|------|------|----------|\n| 1 | systemd | 1.25s 9000K |\n"
        "| 42 | Web_Content | 61.00s 120000K |\n");
}

// One process_kill call: its arguments, the pids that must reach the table, and the reported
// success. The two differ for a pid that is tried but has already gone.
struct KillCase {
    std::string_view name;
    json args;
    std::vector<std::int64_t> ended;
    bool success;
    friend void PrintTo(KillCase const& c, std::ostream* out) { *out << c.name; }
};

class ProcessKillTest : public ProcessToolsTest, public ::testing::WithParamInterface<KillCase> { };

TEST_P(ProcessKillTest, EndsExactlyWhatIsNamed)
{
    auto const& c = GetParam();
    auto answer = kill(c.args);
    // An argument error would be a string here, on which at("success") throws.
    ASSERT_TRUE(answer.is_object()) << answer;
    EXPECT_EQ(answer.at("success"), c.success) << answer;
    EXPECT_EQ(ended(), c.ended);
}

// Pid 555 is in no row, yet it is passed on and fails there. Pids 0, -1 and 4194305 never reach
// the table: to kill(), 0 and -1 mean groups of processes, and Linux pids stay below 4194304. When
// both are given, the name wins, so pid 1 is left alone.
INSTANTIATE_TEST_SUITE_P(Cases, ProcessKillTest,
    ::testing::Values(KillCase { "by_listed_name", { { "name", "sleep" } }, { 301 }, true },
        KillCase { "by_name_with_blanks", { { "name", "Web Content" } }, { 42 }, true },
        KillCase { "by_name_as_listed", { { "name", "Web_Content" } }, { 42 }, true },
        KillCase { "by_program_file", { { "name", "firefox-esr" } }, { 42 }, true },
        KillCase { "a_prefix_matches_nothing", { { "name", "slee" } }, {}, false },
        KillCase { "letter_case_counts", { { "name", "Sleep" } }, {}, false },
        KillCase { "name_before_pid", { { "name", "sleeper" }, { "pid", 1 } }, { 302 }, true },
        KillCase { "by_pid", { { "pid", 300 } }, { 300 }, true },
        KillCase { "a_pid_that_ended", { { "pid", 555 } }, { 555 }, false },
        KillCase { "pid_zero", { { "pid", 0 } }, {}, false },
        KillCase { "pid_minus_one", { { "pid", -1 } }, {}, false },
        KillCase { "pid_above_the_highest", { { "pid", 4'194'305 } }, {}, false }),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(ProcessToolsTest, ProcessKillNeedsANameOrAWholePid)
{
    // Text, a fraction, a null name and a number too large for a signed 64-bit integer count as
    // not given, so they get the same answer as no arguments.
    for (auto const& args : { json::object(), json { { "pid", "1234" } }, json { { "pid", 4.5 } },
             json { { "name", nullptr } }, json { { "pid", 18446744073709551615u } } })
        EXPECT_EQ(kill(args), "Provide either name or pid") << args;
    EXPECT_TRUE(tools.table.ended.empty());
}

TEST_F(ProcessToolsTest, ProcessKillNeverEndsThisProgramAndReportsRefusals)
{
    auto self = static_cast<std::int64_t>(::getpid());
    // Three processes share the name, and one of them is the test itself, which must be left out
    // of the targets.
    tools.table.processes = { entry(self, "kesmor"), entry(900, "kesmor"), entry(901, "kesmor") };
    tools.table.refusals = { { 901, Error { "Operation not permitted" } } };
    auto answer = kill({ { "name", "kesmor" } });
    EXPECT_EQ(ended(), (std::vector<std::int64_t> { 900, 901 }));
    // One refusal makes the whole call unsuccessful, although 900 was ended; the output tells the
    // two apart line by line.
    EXPECT_EQ(answer,
        (json { { "output", "Ended 900 (kesmor)\nCould not end 901 (kesmor): Operation not permitted" },
            { "success", false } }));
    EXPECT_EQ(tools.table.grace, PROCESS_END_GRACE);
    ASSERT_EQ(tools.table.ended.size(), 2u);
    EXPECT_EQ(tools.table.ended[0].started, 9000u) << "a name's targets carry their start";

    EXPECT_EQ(tools.answer("process_kill", { { "pid", 900 } }), "**❌ Falha ao encerrar processo**");
    // Forgets the earlier requests, so the check below speaks for this program's own pid alone.
    tools.table.ended.clear();
    EXPECT_EQ(kill({ { "pid", self } }).at("success"), false);
    EXPECT_TRUE(tools.table.ended.empty());
}

// The real table, on processes of the test's own: a copy of sleep under a
// name no other process has.
class ProcProcessTableTest : public ::testing::Test {
protected:
    ProcProcessTableTest()
    {
        // Members are initialised before this body runs, so program already points into the
        // temporary folder.
        fs::copy_file("/bin/sleep", program);
        tools.context.process_table = table.get();
    }

    std::unique_ptr<ChildProcess> start(std::vector<std::string> argv)
    {
        return std::make_unique<ChildProcess>(
            ChildProcess::Options { .argv = std::move(argv), .output_folder = tools.temp / "output" });
    }

    std::unique_ptr<ChildProcess> start_sleeper() { return start({ program.string(), "60" }); }

    // Once the process runs the program, not the test's code between fork
    // and exec.
    bool runs_program(pid_t pid)
    {
        // Up to ten seconds for the kernel to report the new program; it returns at once when the
        // name matches.
        return wait_until([&] { return table->executable_name(pid) == name; }, 10s);
    }

    DesktopToolFixture tools;
    std::unique_ptr<platform::ProcessTable> table = platform::make_process_table();
    // At most ten characters, as "ksm23456sl" for pid 123456, which fits the fifteen that Linux
    // keeps of a process name. Declared before program, which is built from it.
    std::string name = "ksm" + std::to_string(::getpid() % 100000) + "sl";
    fs::path program = tools.temp / name;
};

TEST_F(ProcProcessTableTest, ListsAndEndsProcessesByNameAndPid)
{
    auto first = start_sleeper();
    ASSERT_TRUE(runs_program(first->pid()));

    auto upper = name;
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto listed = process_list({ { "search", upper } }, tools.context);
    ASSERT_TRUE(listed.ok());
    // Found at position 0, so the child's line is the first one and starts with its pid and exact
    // name.
    EXPECT_EQ(listed->at("processes").get<std::string>().find(std::to_string(first->pid()) + " " + name + " "), 0u)
        << listed->dump();

    auto prefix = process_kill({ { "name", name.substr(0, name.size() - 1) } }, tools.context);
    EXPECT_EQ(prefix->at("success"), false);
    // A wait of zero only asks whether the child has exited, and empty means it still runs.
    EXPECT_FALSE(first->wait_for_exit(0ms)) << "a prefix ended the process";

    auto by_name = process_kill({ { "name", name } }, tools.context);
    EXPECT_EQ(by_name->at("success"), true) << by_name->dump();
    // Exit by a signal is reported the shell's way, 128 plus the signal number, so this also
    // proves that the polite signal was enough.
    EXPECT_EQ(first->wait_for_exit(5s), 128 + SIGTERM);

    auto second = start_sleeper();
    ASSERT_TRUE(runs_program(second->pid()));
    auto by_pid = process_kill({ { "pid", second->pid() } }, tools.context);
    EXPECT_EQ(by_pid->at("success"), true) << by_pid->dump();
    EXPECT_EQ(second->wait_for_exit(5s), 128 + SIGTERM);
}

TEST_F(ProcProcessTableTest, ListsANameHoldingBlanksAndParentheses)
{
    // The system's stat line puts the name in parentheses; a name that holds
    // ") (" still ends at the last one, and its blanks are listed as "_".
    name = "k) (" + std::to_string(::getpid() % 1000) + " s";
    program = tools.temp / name;
    // The constructor copied the program under the first name, so the new name needs a copy of its
    // own.
    fs::copy_file("/bin/sleep", program);
    auto sleeper = start_sleeper();
    ASSERT_TRUE(runs_program(sleeper->pid()));

    // The search text is in the listed form, with "_" for the blank, since filtering works on the
    // printed lines.
    auto listed = process_list({ { "search", "k)_(" } }, tools.context);
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(listed->at("processes").get<std::string>().find(
                  std::to_string(sleeper->pid()) + " k)_(" + std::to_string(::getpid() % 1000) + "_s "),
        0u)
        << listed->dump();
}

TEST_F(ProcProcessTableTest, KillsAProcessThatIgnoresTheRequest)
{
    // SIG_IGN lasts across exec, so the sleep itself ignores SIGTERM.
    auto stubborn = start({ "bash", "-c", "trap '' TERM; exec " + program.string() + " 60" });
    // Once the name matches, bash has set the trap and replaced itself, so SIGTERM is already
    // being ignored.
    ASSERT_TRUE(runs_program(stubborn->pid()));
    auto answer = process_kill({ { "name", name } }, tools.context);
    EXPECT_EQ(answer->at("success"), true) << answer->dump();
    // SIGKILL cannot be ignored, and its number in the exit code shows that the request was
    // followed by force.
    EXPECT_EQ(stubborn->wait_for_exit(5s), 128 + SIGKILL);
}

TEST_F(ProcProcessTableTest, LeavesAProcessThatTookOverAListedPidAlone)
{
    auto sleeper = start_sleeper();
    ASSERT_TRUE(runs_program(sleeper->pid()));
    // The start value 1 is not this child's, so the table must treat the pid as taken over by
    // another process and leave it running.
    auto results = table->end({ { sleeper->pid(), 1 } }, 0ms);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].ok());
    EXPECT_EQ(results[0].error().message, "No such process");
    EXPECT_FALSE(sleeper->wait_for_exit(0ms));
}

}
}
