/*
 * Pins two pure string functions that stand between an MCP server's configured command and its
 * launch: one decides whether a program may run, the other rewrites an argument. The tables feed
 * one input per case, and the exact refusal text is compared as well as the verdict. The stem
 * helper is tested on its own because the verdict is built on the name it yields.
 */
#include "commands/mcp/program_allow_list.h"
#include "commands/mcp/shell_arg.h"

#include <gtest/gtest.h>

namespace kesmor::mcp {
namespace {

// Spelled exactly as the refusal message prints it, so a change to the order, spacing or content
// of the list has to be repeated here.
constexpr char const* ALLOWED_TEXT = R"(["npx", "npm", "node", "python", "python3", "uvx", "uv", "deno", "bun", "go"])";

struct ProgramCase {
    char const* name;
    char const* program;
    bool allowed;
    friend void PrintTo(ProgramCase const& c, std::ostream* out) { *out << c.name; }
};

class ProgramAllowList : public ::testing::TestWithParam<ProgramCase> { };

// A program passes if its stem is listed or its ending is that of an accepted script. "python3.11"
// loses ".11" and passes as "python3", while "server.TS" passes only through its ending, whose
// case is ignored. Stems keep their case, so "NPX" is refused.
TEST_P(ProgramAllowList, DecidesByTheStemAsWrittenOrTheScriptEnding)
{
    auto const& c = GetParam();
    auto checked = check_mcp_program(c.program);
    ASSERT_EQ(checked.ok(), c.allowed);
    if (!c.allowed) {
        EXPECT_EQ(checked.error().message,
            std::string("Program '") + c.program + "' is not in the allowed whitelist for MCP execution. Allowed: " + ALLOWED_TEXT);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramAllowList,
    ::testing::Values(
        ProgramCase { "bare_name", "npx", true },
        ProgramCase { "path_to_node", "/usr/local/bin/node", true },
        ProgramCase { "versioned_python", "python3.11", true },
        ProgramCase { "dotted_stem_counts_as_its_first_part", "node.evil", true },
        ProgramCase { "cmd_shim", "npx.cmd", true },
        ProgramCase { "trailing_slash", "/opt/bin/uvx/", true },
        ProgramCase { "upper_case_name", "NPX", false },
        ProgramCase { "shell", "bash", false },
        ProgramCase { "ruby", "ruby", false },
        ProgramCase { "empty", "", false },
        ProgramCase { "root_alone", "/", false },
        ProgramCase { "dot_dot_end", "a/..", false },
        ProgramCase { "backslash_is_no_separator", "C:\\tools\\node", false },
        ProgramCase { "hidden_file_stem", "/srv/.node", false },
        ProgramCase { "typescript_any_case", "server.TS", true },
        ProgramCase { "javascript_any_case", "/srv/server.JS", true },
        ProgramCase { "module_script", "tools/run.mjs", true },
        ProgramCase { "shell_script", "./start.sh", true },
        ProgramCase { "python_script_is_not_listed", "server.py", false }),
    [](auto const& info) { return std::string(info.param.name); });

// Only the last ending goes, so "archive.tar.gz" keeps ".tar". A leading dot starts no ending, and
// trailing slashes are skipped. A path with no usable last component, such as "//" or "..", has no
// stem.
TEST(ProgramStem, IsTheLastComponentWithoutItsLastEnding)
{
    EXPECT_EQ(program_stem("/a/b/node.exe"), "node");
    EXPECT_EQ(program_stem("archive.tar.gz"), "archive.tar");
    EXPECT_EQ(program_stem(".bashrc"), ".bashrc");
    EXPECT_EQ(program_stem("a//"), "a");
    EXPECT_EQ(program_stem("//"), std::nullopt);
    EXPECT_EQ(program_stem(".."), std::nullopt);
}

struct ArgCase {
    char const* name;
    char const* arg;
    char const* cleaned;
    friend void PrintTo(ArgCase const& c, std::ostream* out) { *out << c.name; }
};

class SanitizeShellArg : public ::testing::TestWithParam<ArgCase> { };

TEST_P(SanitizeShellArg, AppliesTheSixReplacementsInOrder)
{
    // For "a'b;c|d$(e)" the quote becomes '\'' and the characters ; and | vanish. The pair $( is
    // removed as a unit, which leaves the closing bracket behind. Each line break character turns
    // into its own space, so "\r\n" gives two.
    EXPECT_EQ(sanitize_shell_arg(GetParam().arg), GetParam().cleaned);
}

INSTANTIATE_TEST_SUITE_P(Cases, SanitizeShellArg,
    ::testing::Values(
        ArgCase { "everything_at_once", "a'b;c|d$(e)", "a'\\''bcde)" },
        ArgCase { "double_quote", "say \"hi\"", "say \\\"hi\\\"" },
        ArgCase { "grave_accents", "`id`", "id" },
        ArgCase { "dollar_and_bracket_alone_stay", "$HOME (x)", "$HOME (x)" },
        ArgCase { "line_breaks", "a\nb\r\nc", "a b  c" },
        ArgCase { "plain", "--port=8080", "--port=8080" }),
    [](auto const& info) { return std::string(info.param.name); });

}
}
