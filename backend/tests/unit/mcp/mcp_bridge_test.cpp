/*
 * Runs real child processes through the two bridge commands and checks what comes back, what is
 * logged and what is left running. Most tests go through exchange, which starts a Python script
 * whose first argument picks its behaviour, and through answer, which unwraps the output text. The
 * context carries the limits, so a test that needs a short time-out or a small output changes them
 * before its call. The process tests also pass a file in which the script leaves process ids, and
 * look these up under /proc once the command has returned.
 */
#include "commands/mcp/mcp_bridge.h"

#include "commands/mcp/mcp_context.h"
#include "console_capture.h"
#include "fake_known_folders.h"
#include "platform/process_runner.h"
#include "platform/system_platform.h"
#include "temp_dir.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace kesmor::mcp {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Built from the source folder fixed at compile time, so the tests do not depend on the folder
// they are run from.
fs::path const FIXTURE = fs::path(KESMOR_SOURCE_DIR) / "backend/tests/unit/mcp/fixtures/stdio_server.py";

// Whether the process is gone: reaped, or a zombie that only its new parent
// (init, once its own parent ended) can reap.
bool is_gone_now(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return true;
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // In this Linux file the program name stands in parentheses and may itself hold spaces or a
    // ")". The search therefore starts from the last ")", and the state letter is two characters
    // after it: "12 (a) b) S 1" gives "S".
    auto state = text.substr(text.rfind(')') + 2, 1);
    return state == "Z" || state == "X";
}

// A process of the group other than the child dies of its SIGKILL on its own
// time, which a busy machine can stretch.
bool is_gone(int pid)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!is_gone_now(pid)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Reads numbers up to the end or the first word that is not one. A missing file gives an empty
// list, and the order of the file is kept, since the caller takes the first id for the server's.
std::vector<int> pids_in(fs::path const& file)
{
    std::ifstream in(file);
    std::vector<int> pids;
    for (int pid; in >> pid;)
        pids.push_back(pid);
    return pids;
}

class McpBridge : public ::testing::Test {
protected:
    McpBridge()
        : runner(platform::make_process_runner())
        , context { folders, "com.kesmor.desktop", *runner }
    {
        // Roomy, for a python that starts slowly on a busy machine; the tests
        // of the time-out shorten it.
        context.limits.response_timeout = std::chrono::milliseconds(15'000);
        context.limits.linger_after_output = std::chrono::milliseconds(300);
    }

    // Puts the script's path before the given arguments, so args[0] is the mode the script sees.
    // The result is handed back unopened, because the failing cases need its error.
    Result<json> exchange(std::vector<std::string> args, std::string request = R"({"jsonrpc":"2.0","id":1})",
        std::optional<std::map<std::string, std::string>> env = std::nullopt)
    {
        args.insert(args.begin(), FIXTURE.string());
        return mcp_jsonrpc({ "python3", std::move(args), std::move(request), std::move(env) }, context);
    }

    // A failed result is recorded as a test failure with its message and becomes an empty string,
    // so the test goes on. A caller that then parses the text as JSON gets an exception, which
    // ends that test.
    std::string answer(Result<json> const& result)
    {
        EXPECT_TRUE(result.ok()) << result.error().message;
        return result.ok() ? result.value().get<std::string>() : "";
    }

    // Members are initialised in this order: pid_file is built from temp, and context from folders
    // and runner, so neither may move above what it uses.
    testing::TempDir temp;
    fs::path pid_file = temp / "server.pid";
    platform::FakeKnownFolders folders;
    std::unique_ptr<platform::ProcessRunner> runner;
    McpContext context;
};

TEST_F(McpBridge, WritesTheRequestAndALineFeedThenEndsTheInput)
{
    std::string request = R"({"jsonrpc":"2.0","id":7,"method":"tools/list","params":{"q":"olá"}})";
    auto output = answer(exchange({ "echo" }, request));
    // The script reports the input it read under "stdin". The "á" in the request shows that text
    // beyond ASCII arrives unchanged.
    EXPECT_EQ(json::parse(output)["stdin"], request + "\n");
    EXPECT_TRUE(output.ends_with("}\n"));
}

TEST_F(McpBridge, StartsTheProgramWithItsArgumentsUnchanged)
{
    // No shell stands between the bridge and the program: "$(id)" is not run, and the line feed
    // stays inside its argument. run_mcp_command, tested further down, does change such arguments.
    auto output = answer(exchange({ "args", "a;b", "x|y", "$(id)", "l\nm" }));
    EXPECT_EQ(json::parse(output), json({ "a;b", "x|y", "$(id)", "l\nm" }));
}

struct BridgeOutputCase {
    char const* name;
    char const* mode;
    char const* output;
    friend void PrintTo(BridgeOutputCase const& c, std::ostream* out) { *out << c.name; }
};

class McpBridgeOutput : public McpBridge, public ::testing::WithParamInterface<BridgeOutputCase> { };

TEST_P(McpBridgeOutput, IsTheWholeOutputWithItsLineEndings)
{
    EXPECT_EQ(answer(exchange({ GetParam().mode })), GetParam().output);
}

// A server that writes nothing is a success with an empty text, not an error. In the last case two
// U+FFFD characters, three bytes each, stand where the output was not valid UTF-8, and the text
// around them is kept.
INSTANTIATE_TEST_SUITE_P(Cases, McpBridgeOutput,
    ::testing::Values(
        BridgeOutputCase { "crlf", "crlf", "x\n" },
        BridgeOutputCase { "silence", "silence", "" },
        BridgeOutputCase { "invalid_utf8_replaced", "invalid-utf8", "first\n\xEF\xBF\xBD\xEF\xBF\xBD second\nlast\n" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(McpBridge, AddsTheEnvironmentOnlyToTheChild)
{
    ::setenv("KESMOR_BRIDGE_TEST", "inherited", 1);
    // Asks the child for both variables; one that is not set there comes back as null.
    auto values = [&](std::optional<std::map<std::string, std::string>> env) {
        return json::parse(answer(exchange({ "env", "KESMOR_BRIDGE_TEST", "EXTRA" }, "{}", std::move(env))));
    };
    json inherited = { { "KESMOR_BRIDGE_TEST", "inherited" }, { "EXTRA", nullptr } };
    EXPECT_EQ(values(std::nullopt), inherited);
    // An empty map behaves like no map: the given variables are added to the inherited ones and do
    // not replace the whole environment.
    EXPECT_EQ(values(std::map<std::string, std::string> {}), inherited);
    // Where a name is in both, the given value wins over the inherited one.
    EXPECT_EQ(values(std::map<std::string, std::string> { { "KESMOR_BRIDGE_TEST", "mine" }, { "EXTRA", "x y" } }),
        json({ { "KESMOR_BRIDGE_TEST", "mine" }, { "EXTRA", "x y" } }));
    EXPECT_STREQ(std::getenv("KESMOR_BRIDGE_TEST"), "inherited");
    EXPECT_EQ(std::getenv("EXTRA"), nullptr);
    ::unsetenv("KESMOR_BRIDGE_TEST");

    // A "=" separates name from value in an environment entry, so a name that holds one is refused
    // with an error.
    auto bad = exchange({ "echo" }, "{}", std::map<std::string, std::string> { { "A=B", "x" } });
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "Invalid environment variable name 'A=B'");
}

TEST_F(McpBridge, LogsTheErrorStreamCutAndWithoutTheEnvironment)
{
    // Must exist before the exchange, whose log line it is to catch.
    testing::ConsoleCapture console;
    auto output = answer(exchange({ "stderr-mib" }, "{}", std::map<std::string, std::string> { { "SECRET", "hunter2-token" } }));
    EXPECT_EQ(json::parse(output), json({ { "result", "ok" } }));

    auto lines = console.texts(console::Stream::Err);
    ASSERT_EQ(lines.size(), 1u);
    // The value given for SECRET is replaced wherever the server prints it, and the line feed is
    // written as a backslash and an "n". That keeps the whole error stream on one log line, as the
    // count above demands.
    EXPECT_THAT(lines[0], StartsWith("[MCP] MCP stderr: token [REDACTED] loaded\\neeee"));
    EXPECT_THAT(lines[0], ::testing::Not(HasSubstr("hunter2")));
    // The bound is 65 * 1024 = 66560 bytes, prefix included.
    EXPECT_LT(lines[0].size(), std::size_t(65 << 10));
}

struct EndCase {
    char const* name;
    char const* mode;
    bool answers; // else it times out
    friend void PrintTo(EndCase const& c, std::ostream* out) { *out << c.name; }
};

class McpBridgeEnd : public McpBridge, public ::testing::WithParamInterface<EndCase> { };

// However the server ends, every process of its group is gone when the
// command answers, and the server itself was reaped.
TEST_P(McpBridgeEnd, LeavesNoProcessBehind)
{
    // The cases without an answer wait for the full time-out, so it is shortened from 15 to 6
    // seconds, which still leaves Python time to start and write its process ids.
    if (!GetParam().answers)
        context.limits.response_timeout = std::chrono::milliseconds(6000);
    auto result = exchange({ GetParam().mode, pid_file.string() });
    if (GetParam().answers) {
        EXPECT_THAT(answer(result), HasSubstr("result"));
    } else {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, "Timeout waiting for MCP response");
    }
    auto pids = pids_in(pid_file);
    // Stops here on an empty list, since the next check reads its first element.
    ASSERT_FALSE(pids.empty());
    // Stricter than is_gone: a zombie still has its folder in /proc. The server is a direct child
    // of the back end, which must have reaped it by now.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pids[0]))) << "the server was not reaped";
    for (int pid : pids)
        EXPECT_TRUE(is_gone(pid)) << pid;
}

// Only the server that closes its output gets its answer through. Where the output stays open,
// held by the server or by its grandchild, the exchange waits until the time-out.
INSTANTIATE_TEST_SUITE_P(Cases, McpBridgeEnd,
    ::testing::Values(
        EndCase { "output_never_closed", "never-close", false },
        EndCase { "grandchild_holds_the_output", "grandchild", false },
        EndCase { "alive_after_closing_its_output", "linger", true },
        EndCase { "never_answers", "hang", false }),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(McpBridge, RunsExchangesSideBySideWhileOneHangs)
{
    // Seven servers that start at once beside one that never answers.
    auto echo = (FIXTURE.parent_path() / "echo_server.sh").string();
    context.limits.response_timeout = std::chrono::milliseconds(6000);
    // Futures from std::async wait for their task when destroyed, so a test that stops early still
    // leaves no thread using the context.
    std::vector<std::future<Result<json>>> runs;
    for (int i = 0; i < 8; ++i) {
        // The launch policy forces a thread for each run. Without it a run could be put off until
        // its get(), and the exchanges would follow one another.
        runs.push_back(std::async(std::launch::async, [this, i, echo] {
            if (i == 3)
                return exchange({ "hang" });
            // Doubled braces are literal to fmt, so run 2 sends {"id":2}. The number differs per
            // run, which shows up an answer that reached the wrong caller.
            return mcp_jsonrpc({ echo, {}, fmt::format(R"({{"id":{}}})", i), std::nullopt }, context);
        }));
    }
    for (int i = 0; i < 8; ++i) {
        auto result = runs[i].get();
        if (i == 3) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().message, "Timeout waiting for MCP response");
        } else {
            EXPECT_EQ(answer(result), fmt::format("{{\"id\":{}}}\n", i));
        }
    }
}

TEST_F(McpBridge, FailsTheWriteToAServerThatDoesNotRead)
{
    // One mebibyte does not fit into a pipe, so the write cannot succeed by merely filling the
    // buffer.
    auto result = exchange({ "no-read" }, std::string(1 << 20, 'r'));
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error().message, StartsWith("Failed to write to stdin: "));
    // The back end goes on.
    EXPECT_THAT(answer(exchange({ "echo" })), HasSubstr("stdin"));
}

// An answer outranks a failed write: the request is as large as in the test before, yet the output
// already written makes this a success.
TEST_F(McpBridge, KeepsTheAnswerOfAServerThatExitsBeforeReadingTheRequest)
{
    // Far more than a pipe holds, so the write cannot finish before the server exits.
    EXPECT_EQ(answer(exchange({ "answer-unread" }, std::string(1 << 20, 'r'))), "{\"result\": \"unread\"}\n");
}

TEST_F(McpBridge, FailsAnAnswerPastItsLimit)
{
    // Output past the limit fails the whole exchange and is not cut, unlike the error stream,
    // since a shortened answer would be broken JSON.
    context.limits.max_output_bytes = 1000;
    auto result = exchange({ "big", "5000" });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "MCP response too large");
}

TEST_F(McpBridge, StartsNothingRefusedAndTellsWhatCouldNotStart)
{
    // The command would create a file, so its absence proves that the refusal came before any
    // process started.
    auto refused = mcp_jsonrpc({ "bash", { "-c", "touch " + (temp / "ran").string() }, "{}", std::nullopt }, context);
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error().message, StartsWith("Program 'bash' is not in the allowed whitelist"));
    EXPECT_FALSE(fs::exists(temp / "ran"));

    // This path gets past the whitelist, so the error is the system's own from the attempt to
    // start it.
    auto missing = mcp_jsonrpc({ (temp / "nowhere/node").string(), {}, "{}", std::nullopt }, context);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "Failed to spawn process: No such file or directory");

    // A script starts only with its execute bit (and its own interpreter line).
    // It reads its request before it answers, as a server does: one that
    // ended first would fail the write of the request.
    auto script = temp / "server.sh";
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // before it is started.
    std::ofstream(script) << "#!/bin/sh\ncat >/dev/null\necho '{\"ok\":1}'\n";
    auto unmarked = mcp_jsonrpc({ script.string(), {}, "{}", std::nullopt }, context);
    ASSERT_FALSE(unmarked.ok());
    EXPECT_EQ(unmarked.error().message, "Failed to spawn process: Permission denied");
    // Adds the one bit to the mode the file has; replacing the mode would take away the right to
    // read the script.
    fs::permissions(script, fs::perms::owner_exec, fs::perm_options::add);
    EXPECT_EQ(answer(mcp_jsonrpc({ script.string(), {}, "{}", std::nullopt }, context)), "{\"ok\":1}\n");
}

TEST_F(McpBridge, RunsACommandWithCleanedArgumentsToItsEnd)
{
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), FIXTURE.string());
        return run_mcp_command({ "python3", std::move(args) }, context);
    };
    auto cleaned = run({ "args", "a;b", "x|y", "it's", "l\nm" });
    ASSERT_TRUE(cleaned.ok()) << cleaned.error().message;
    // Here ";" and "|" are dropped and a line feed becomes a space. A single quote becomes '\''
    // which closes a shell quotation, adds a quote and opens it again.
    EXPECT_EQ(json::parse(cleaned.value().get<std::string>()), json({ "ab", "xy", "it'\\''s", "l m" }));

    auto failed = run({ "fail" });
    ASSERT_FALSE(failed.ok());
    // The message of a failed command is the program's own text.
    EXPECT_EQ(failed.error().message, "bad");

    // Set after the first two runs, which need time for Python to start. The 500 milliseconds
    // appear in the message as 0.5 seconds.
    context.limits.command_timeout = std::chrono::milliseconds(500);
    auto hung = run({ "hang" });
    ASSERT_FALSE(hung.ok());
    EXPECT_EQ(hung.error().message, "Failed to execute: the program ran longer than 0.5 seconds");

    auto refused = run_mcp_command({ "ruby", {} }, context);
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error().message, StartsWith("Program 'ruby' is not in the allowed whitelist"));
}

}
}
