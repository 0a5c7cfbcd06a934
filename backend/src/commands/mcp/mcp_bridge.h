#pragma once

#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kesmor::mcp {

struct McpContext;

struct McpJsonrpcArgs {
    std::string program;
    std::vector<std::string> args;
    std::string request_json;
    std::optional<std::map<std::string, std::string>> env;
};

struct RunMcpCommandArgs {
    std::string program;
    std::vector<std::string> args;
};

// One exchange with a tool server started for it: the program, once allowed,
// starts with its arguments unchanged and env added to its environment, reads
// request_json and a line feed, then the end of its input; the answer is its
// whole standard output (output_text), read until the output ends. The whole
// exchange has the response time-out; a server still running a moment after
// closing its output is ended; whatever happens, no process of the server's
// group is left and the child is reaped.
//
// Errors: the allow-list's refusal, "Invalid environment variable name
// '{}'", "Invalid value of environment variable '{}'", "Failed to spawn
// process: {}", "Failed to write to stdin: {}", "Timeout waiting for MCP
// response", "MCP response too large". A server that wrote to its error
// stream gets the line "MCP stderr: {}" (error_stream_text) on success.
Result<nlohmann::json> mcp_jsonrpc(McpJsonrpcArgs const& args, McpContext& context);

// Runs an allowed program with cleaned arguments (sanitize_shell_args) and
// an empty input until it ends, within the command time-out. Its standard
// output as text when it exits with 0; otherwise its standard error as the
// error text. "Failed to execute: {}" when it cannot be started, runs too
// long or writes too much.
Result<nlohmann::json> run_mcp_command(RunMcpCommandArgs const& args, McpContext& context);

}
