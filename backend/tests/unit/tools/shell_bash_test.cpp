#include "desktop_tool_fixture.h"

#include "platform/system_platform.h"

#include <gtest/gtest.h>

namespace kesmor::tools::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class ShellBashTest : public ::testing::Test {
protected:
    DesktopToolFixture tools;
};

struct TimeoutCase {
    std::string_view name;
    json args;
    std::chrono::milliseconds limit;
    friend void PrintTo(TimeoutCase const& c, std::ostream* out) { *out << c.name; }
};

class ShellTimeoutTest : public ShellBashTest, public ::testing::WithParamInterface<TimeoutCase> { };

TEST_P(ShellTimeoutTest, TakesAPositiveWholeNumberOfSecondsUpTo300)
{
    auto args = GetParam().args;
    args["command"] = "ls -l 'a b'";
    ASSERT_TRUE(tools.run("shell_bash", args).ok());
    ASSERT_EQ(tools.runner.specs.size(), 1u);
    auto const& spec = tools.runner.specs[0];
    EXPECT_EQ(spec.argv, (std::vector<std::string> { "/bin/bash", "-c", "ls -l 'a b'" }));
    EXPECT_EQ(spec.timeout, GetParam().limit);
    EXPECT_FALSE(spec.stdin_bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShellTimeoutTest,
    ::testing::Values(TimeoutCase { "absent", json::object(), 60s }, TimeoutCase { "five", { { "timeout", 5 } }, 5s },
        TimeoutCase { "zero", { { "timeout", 0 } }, 60s },
        TimeoutCase { "above_the_cap", { { "timeout", 301 } }, 300s },
        TimeoutCase { "negative", { { "timeout", -3 } }, 60s }, TimeoutCase { "fraction", { { "timeout", 2.5 } }, 60s },
        TimeoutCase { "numeric_text", { { "timeout", "10" } }, 60s }),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(ShellBashTest, AnswersItsFailures)
{
    EXPECT_EQ(tools.answer("shell_bash", json::object()), "Missing command");
    EXPECT_EQ(tools.answer("shell_bash", { { "command", 7 } }), "Missing command");

    tools.runner.outcomes.push_back(platform::FakeProcessRunner::timed_out());
    EXPECT_EQ(tools.answer("shell_bash", { { "command", "sleep 9" }, { "timeout", 5 } }),
        "Command timed out after 5 seconds");

    tools.runner.failure = Error { "No such file or directory" };
    EXPECT_EQ(tools.answer("shell_bash", { { "command", "true" } }), "Failed to execute: No such file or directory");
}

TEST_F(ShellBashTest, RunsBashWithTheShellLayout)
{
    auto runner = platform::make_process_runner();
    tools.context.processes = runner.get();

    EXPECT_EQ(tools.answer("shell_bash", { { "command", "echo $((6*7))" } }),
        "**💻 Saída do comando (exit code: 0):**\n\n```\n42\n\n```");
    EXPECT_EQ(tools.answer("shell_bash", { { "command", "echo out; echo err >&2; exit 3" } }),
        "**💻 Saída do comando (exit code: 3):**\n\n```\nout\n\n```\n**Erros:**\n```\nerr\n\n```")
        << "a non-zero exit is no failure";
    EXPECT_EQ(tools.answer("shell_bash", { { "command", "printf 'a\\xffb'" } }),
        "**💻 Saída do comando (exit code: 0):**\n\n```\na\xef\xbf\xbd"
        "b\n```");
    EXPECT_EQ(tools.answer("shell_bash", { { "command", "sleep 30 & sleep 30" }, { "timeout", 1 } }),
        "Command timed out after 1 seconds");
}

}
}
