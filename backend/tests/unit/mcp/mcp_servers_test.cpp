// Real tool servers through the stdio bridge: the tests' own server on the
// MCP SDK, and the memory server, which keeps its graph in the file its
// environment names. Both are installed by scripts/npm-ci.sh.
#include "commands/mcp/mcp_bridge.h"

#include "commands/mcp/mcp_context.h"
#include "console_capture.h"
#include "fake_known_folders.h"
#include "platform/process_runner.h"
#include "platform/system_platform.h"
#include "temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kesmor::mcp {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Root of both servers: the tests' own script lies directly in it, the memory server below its
// node_modules.
fs::path const SERVERS = fs::path(KESMOR_SOURCE_DIR) / "testing" / "mcp-server";

class McpServers : public ::testing::Test {
protected:
    McpServers()
        : runner(platform::make_process_runner())
        , context { folders, "com.kesmor.desktop", *runner }
    {
        // Allows for a slow start of Node, as every call starts a new server process.
        context.limits.response_timeout = std::chrono::milliseconds(20'000);
    }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so missing packages give this
        // one hint and not a series of time-outs.
        ASSERT_TRUE(fs::exists(SERVERS / "node_modules/@modelcontextprotocol/sdk")) << "run scripts/npm-ci.sh first";
    }

    // The answer's result, for a request to the server script.
    json call(fs::path const& script, json const& request, std::optional<std::map<std::string, std::string>> env = std::nullopt)
    {
        auto output = mcp_jsonrpc({ "node", { script.string() }, request.dump(), std::move(env) }, context);
        EXPECT_TRUE(output.ok()) << (output.ok() ? "" : output.error().message);
        // After a failed exchange there is nothing to parse. The null returned makes the caller's
        // own checks fail too.
        if (!output.ok())
            return nullptr;
        auto answer = json::parse(output.value().get<std::string>());
        // A server reports a refused request inside a well-formed answer, which the bridge passes
        // on as a success, so the error member needs its own check.
        EXPECT_FALSE(answer.contains("error")) << answer.dump();
        return answer["result"];
    }

    // The fixed id does no harm, since a server process gets one request and ids never meet.
    static json tools_call(std::string const& name, json arguments)
    {
        return { { "jsonrpc", "2.0" }, { "id", 2 }, { "method", "tools/call" }, { "params", { { "name", name }, { "arguments", std::move(arguments) } } } };
    }

    testing::TempDir temp;
    platform::FakeKnownFolders folders;
    std::unique_ptr<platform::ProcessRunner> runner;
    McpContext context;
};

TEST_F(McpServers, OurServerListsAndRunsItsToolsWithTheGivenEnvironment)
{
    auto script = SERVERS / "server.mjs";
    auto listed = call(script, { { "jsonrpc", "2.0" }, { "id", 1 }, { "method", "tools/list" }, { "params", json::object() } });
    std::vector<std::string> names;
    for (auto const& tool : listed["tools"])
        names.push_back(tool["name"]);
    // Compares the order too, so the tools have to be listed as given here.
    EXPECT_EQ(names, (std::vector<std::string> { "echo", "add", "env", "fail" }));

    auto env = call(script, tools_call("env", { { "name", "KESMOR_TOOL_TOKEN" } }), std::map<std::string, std::string> { { "KESMOR_TOOL_TOKEN", "t-42" } });
    // The tool returns the variable's value, which proves that the map reached the server process.
    EXPECT_EQ(env["content"][0]["text"], "t-42");
}

TEST_F(McpServers, TheMemoryServerKeepsItsGraphInTheFileOfItsEnvironment)
{
    auto script = SERVERS / "node_modules/@modelcontextprotocol/server-memory/dist/index.js";
    auto file = temp / "memory.jsonl";
    std::map<std::string, std::string> env { { "MEMORY_FILE_PATH", file.string() } };
    testing::ConsoleCapture console;

    // The result is not needed, because call itself records a failed exchange or an error answer.
    call(script, tools_call("create_entities", { { "entities", { { { "name", "Ana" }, { "entityType", "person" }, { "observations", { "drinks tea" } } } } } }), env);
    // A second process answers this, so "drinks tea" can only have come from the file that the
    // first one wrote.
    auto graph = call(script, tools_call("read_graph", json::object()), env);

    EXPECT_THAT(graph["content"][0]["text"].get<std::string>(), ::testing::HasSubstr("drinks tea"));
    EXPECT_TRUE(fs::exists(file));
    // What a server writes to its error stream at start-up is logged even when the exchange
    // succeeds.
    EXPECT_THAT(console.texts(console::Stream::Err), ::testing::Contains(::testing::HasSubstr("MCP stderr: Knowledge Graph MCP Server running on stdio")));
}

}
}
