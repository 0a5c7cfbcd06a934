/*
 * Tests run_python in two settings. A recording runner shows which time limit and program the tool
 * asks for, and real python3 shows what a script prints, how it ends and what it leaves on disk.
 * RunPythonTest points TMPDIR at a folder of its own, so inline code is written there and an empty
 * folder afterwards proves the clean-up. Timeouts, bad paths and start failures are checked
 * through the error text.
 */
#include "desktop_tool_fixture.h"

#include "platform/system_platform.h"

#include "child_process.h"
#include "file_text.h"
#include "scoped_environment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace kesmor::tools::testing {
namespace {

using namespace std::chrono_literals;
using kesmor::testing::wait_until;
using nlohmann::json;
namespace fs = std::filesystem;

// A null timeout stands for leaving the argument out; limit is what the runner must be given.
struct PythonTimeout {
    std::string_view name;
    json timeout;
    std::chrono::milliseconds limit;
    friend void PrintTo(PythonTimeout const& c, std::ostream* out) { *out << c.name; }
};

class PythonTimeoutTest : public ::testing::TestWithParam<PythonTimeout> { };

TEST_P(PythonTimeoutTest, TakesANonNegativeWholeNumberOfSecondsUpTo120)
{
    DesktopToolFixture tools;
    json args { { "code", "print(1)" } };
    if (!GetParam().timeout.is_null())
        args["timeout"] = GetParam().timeout;
    ASSERT_TRUE(tools.run("run_python", args).ok());
    // The fixture's default runner only records, so no Python runs here and the 120 second case
    // costs no time.
    ASSERT_EQ(tools.runner.specs.size(), 1u);
    EXPECT_EQ(tools.runner.specs[0].timeout, GetParam().limit);
    EXPECT_EQ(tools.runner.specs[0].argv.front(), "python3");
}

// Values above the cap are cut, 500 to 120. Text and fractions are not converted but give the
// default of 30 seconds. Zero is a valid limit of its own and must not be mistaken for absent.
INSTANTIATE_TEST_SUITE_P(Cases, PythonTimeoutTest,
    ::testing::Values(PythonTimeout { "absent", nullptr, 30s }, PythonTimeout { "capped", 500, 120s },
        PythonTimeout { "numeric_text", "60", 30s }, PythonTimeout { "fraction", 60.5, 30s },
        PythonTimeout { "zero_stays_zero", 0, 0s }),
    [](auto const& info) { return std::string(info.param.name); });

// Real python3 and the real runner, with a temporary folder of the test's own.
class RunPythonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(tmpdir);
        // Replaces the recording runner with the real one for the tests of this class.
        tools.context.processes = runner.get();
    }

    bool tmpdir_empty() const { return fs::is_empty(tmpdir); }

    DesktopToolFixture tools;
    // Initialised after tools, whose temporary folder it lies in, and before environment, which
    // needs its path.
    fs::path tmpdir = tools.temp.path() / "tmp";
    std::unique_ptr<platform::ProcessRunner> runner = platform::make_process_runner();
    kesmor::testing::ScopedEnvironment environment { { { "TMPDIR", tmpdir.string() } } };
};

TEST_F(RunPythonTest, AnswersTheRawOutcomeAndLeavesNoScriptBehind)
{
    // The script reports its own file name and the permissions of the folder it lies in, which can
    // only be seen while it runs.
    auto printed = tools.run("run_python",
        { { "code",
            "import os, sys\nprint(os.path.basename(__file__))\n"
            "print(oct(os.stat(os.path.dirname(__file__)).st_mode & 0o777))\n"
            "print('to err', file=sys.stderr)" } });
    ASSERT_TRUE(printed.ok()) << printed.error().message;
    EXPECT_EQ(printed->at("exit_code"), 0);
    EXPECT_EQ(printed->at("stderr"), "to err\n");
    auto lines = printed->at("stdout").get<std::string>();
    // The name carries a random version 4 UUID, hence the fixed 4 and the [89ab]. Mode 0o700 keeps
    // other users out of the script's folder.
    EXPECT_TRUE(std::regex_match(lines,
        std::regex("quilm_py_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.py\n0o700\n")))
        << lines;
    // Both the script and the folder made for it are gone.
    EXPECT_TRUE(tmpdir_empty());

    auto failed = tools.run("run_python", { { "code", "def f():\n    raise ValueError('boom')\nf()\n" } });
    ASSERT_TRUE(failed.ok()) << "a traceback is an outcome, not an error";
    EXPECT_EQ(failed->at("exit_code"), 1);
    EXPECT_NE(failed->at("stderr").get<std::string>().find("ValueError: boom"), std::string::npos);
    EXPECT_TRUE(tmpdir_empty());

    // Empty code is still code: it runs and ends with 0, where a missing argument would be an
    // error.
    auto empty = tools.run("run_python", { { "code", "" } });
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty.value(), (json { { "exit_code", 0 }, { "stderr", "" }, { "stdout", "" } }));
    EXPECT_EQ(empty->dump(), R"({"exit_code":0,"stderr":"","stdout":""})");
}

TEST_F(RunPythonTest, CodeIsTakenLiterally)
{
    // Quotes, $(id), backticks and $HOME must reach Python unchanged, which fails if a shell reads
    // the code on the way.
    auto answer = tools.run("run_python", { { "code", "print(\"It's \\\"$(id)\\\" `id` $HOME\")" } });
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer->at("stdout"), "It's \"$(id)\" `id` $HOME\n");
}

TEST_F(RunPythonTest, RunsAScriptGivenByPathUnlessCodeIsGiven)
{
    auto script = tools.write("scripts/hello.py", "print('from the file')\n");
    auto by_path = tools.run("run_python", { { "path", script.string() } });
    ASSERT_TRUE(by_path.ok()) << by_path.error().message;
    EXPECT_EQ(by_path->at("stdout"), "from the file\n");
    EXPECT_TRUE(fs::exists(script)) << "a script of the user's is never removed";

    // When both are given, the code runs and the path is ignored.
    auto both = tools.run("run_python", { { "path", script.string() }, { "code", "print('inline')" } });
    ASSERT_TRUE(both.ok());
    EXPECT_EQ(both->at("stdout"), "inline\n");

    // This path leads to the same existing file, so the refusal below is about the ".." in it and
    // not about a missing file.
    auto around = (script.parent_path() / ".." / "scripts" / "hello.py").string();
    ASSERT_TRUE(fs::exists(around));
    EXPECT_EQ(tools.answer("run_python", { { "path", around } }), "Path traversal not allowed");
    EXPECT_EQ(tools.answer("run_python", { { "path", (tools.temp / "missing.py").string() } }), "File not found");
    EXPECT_EQ(tools.answer("run_python", { { "timeout", 5 } }), "Provide either 'code' or 'path'");
    // Arguments of the wrong type count as absent, so two numbers give the same answer as neither.
    EXPECT_EQ(tools.answer("run_python", { { "code", 5 }, { "path", 5 } }), "Provide either 'code' or 'path'");
}

TEST_F(RunPythonTest, APathLikeAnOptionIsStillTheScript)
{
    tools.write("-m.py", "print('not an option')\n");
    auto previous = fs::current_path();
    // The path has to be relative to begin with a dash. Python would read a bare "-m.py" as its -m
    // option with a module name.
    fs::current_path(tools.temp.path());
    auto answer = tools.run("run_python", { { "path", "-m.py" } });
    // Restored before the assertion, which would leave the function on failure and keep later
    // tests in the wrong folder.
    fs::current_path(previous);
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer->at("stdout"), "not an option\n") << answer->dump();
}

TEST_F(RunPythonTest, ATimeOutEndsWhatTheScriptStarted)
{
    auto record = tools.temp / "child.pid";
    // The script notes its child's pid before it sleeps, so the test can look for that child after
    // the time limit of five seconds has ended the run.
    auto code = "import subprocess, time\n"
                "child = subprocess.Popen(['sleep', '60'])\n"
                "open('"
        + record.string()
        + "', 'w').write(str(child.pid))\n"
          "time.sleep(60)\n";
    EXPECT_EQ(tools.answer("run_python", { { "code", code }, { "timeout", 5 } }), "Python script timed out");
    EXPECT_TRUE(tmpdir_empty());
    auto pid = kesmor::testing::file_text(record);
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(wait_until(
        [&] {
            // A child that was ended but not yet collected by its parent still has a /proc entry,
            // in state Z. It counts as gone.
            return !fs::exists("/proc/" + pid)
                || kesmor::testing::file_text("/proc/" + pid + "/stat").find(") Z ") != std::string::npos;
        },
        5s))
        << "the script's child outlived the run";

    // A limit of zero runs out at once, even for a script that would finish quickly.
    EXPECT_EQ(tools.answer("run_python", { { "code", "print(1)" }, { "timeout", 0 } }), "Python script timed out");
    EXPECT_TRUE(tmpdir_empty());
}

TEST_F(RunPythonTest, AnswersWhenPythonCannotStart)
{
    tools.runner.failure = Error { "No such file or directory" };
    // Back to the recording runner, which now answers with the failure.
    tools.context.processes = &tools.runner;
    EXPECT_EQ(
        tools.answer("run_python", { { "code", "print(1)" } }), "Failed to execute Python: No such file or directory");
    EXPECT_TRUE(tmpdir_empty());

    fs::remove_all(tmpdir);
    // The runner would still fail, so this message shows that the script is written before Python
    // is started.
    EXPECT_TRUE(tools.answer("run_python", { { "code", "print(1)" } }).starts_with("Failed to write temp script: "));
}

}
}
