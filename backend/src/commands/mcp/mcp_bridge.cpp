/*
 * Runs tool-server programs as child processes and returns what they print as a JSON string. Both
 * entry points check the program against the allow-list, fill a ProcessSpec from the context's
 * limits, hand it to the runner and then test the outcome in a fixed order. The JSON-RPC exchange
 * is over when the child closes its output; the plain command is over when the child exits, and
 * its exit code decides between result and error.
 */
#include "commands/mcp/mcp_bridge.h"

#include "commands/mcp/mcp_context.h"
#include "commands/mcp/program_allow_list.h"
#include "commands/mcp/shell_arg.h"
#include "commands/mcp/stdio_output.h"
#include "platform/console.h"
#include "platform/process_runner.h"
#include "platform/utf8.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kesmor::mcp {
namespace {

using json = nlohmann::json;

// The environment as the runner takes it. Names and values travel as C
// strings, so a NUL would cut them short, and "=" would move the name's end.
Result<std::vector<std::pair<std::string, std::optional<std::string>>>> environment_of(
    std::optional<std::map<std::string, std::string>> const& env)
{
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    if (!env)
        return environment;
    for (auto const& [name, value] : *env) {
        // The explicit length of 2 keeps the NUL in the search set; built from the bare literal,
        // the view would end before it and look for "=" alone.
        if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos)
            return Error { fmt::format("Invalid environment variable name '{}'", utf8::replace_invalid(name)) };
        // The message gives the variable's name but not its value, which may be a secret.
        if (value.find('\0') != std::string::npos)
            return Error { fmt::format("Invalid value of environment variable '{}'", name) };
        environment.emplace_back(name, value);
    }
    return environment;
}

std::vector<std::string> command_line(std::string const& program, std::vector<std::string> const& args)
{
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}

Result<json> mcp_jsonrpc(McpJsonrpcArgs const& args, McpContext& context)
{
    KESMOR_TRY(check_mcp_program(args.program));

    auto const& limits = context.limits;
    platform::ProcessSpec spec;
    spec.argv = command_line(args.program, args.args);
    // Stdio servers read one JSON message per line, so the line feed marks the request as
    // complete.
    spec.stdin_bytes = args.request_json + '\n';
    spec.environment = KESMOR_TRY(environment_of(args.env));
    spec.timeout = limits.response_timeout;
    spec.end = platform::RunEnd::OutputClosed;
    spec.linger_after_output = limits.linger_after_output;
    spec.max_output_bytes = limits.max_output_bytes;
    // A JSON answer cut at the limit could not be parsed, so too much output is an error and not a
    // shorter answer.
    spec.overflow = platform::OutputOverflow::Fail;

    auto run = context.runner.run(spec);
    if (!run.ok())
        return Error { fmt::format("Failed to spawn process: {}", run.error().message) };
    auto const& outcome = run.value();
    // A server may answer and exit before it has read the whole request (its
    // answer does not need the rest); only a server that answered nothing
    // makes the failed write the error.
    if (outcome.stdin_error && outcome.stdout_bytes.empty())
        return Error { fmt::format("Failed to write to stdin: {}", *outcome.stdin_error) };
    if (outcome.timed_out)
        return Error { "Timeout waiting for MCP response" };
    if (outcome.overflowed)
        return Error { "MCP response too large" };

    if (!outcome.stderr_bytes.empty()) {
        // A named constant map gives both branches of the conditional the same lvalue type, so the
        // caller's environment is bound by reference and not copied.
        static std::map<std::string, std::string> const NO_SECRETS;
        auto text = error_stream_text(outcome.stderr_bytes, args.env ? *args.env : NO_SECRETS, limits.max_stderr_line_bytes);
        if (!text.empty())
            console::line("MCP", fmt::format("MCP stderr: {}", text));
    }
    // The answer is moved out: it may be many megabytes.
    return json(output_text(std::move(run.value().stdout_bytes)));
}

Result<json> run_mcp_command(RunMcpCommandArgs const& args, McpContext& context)
{
    KESMOR_TRY(check_mcp_program(args.program));

    auto const& limits = context.limits;
    platform::ProcessSpec spec;
    // Only this command rewrites its arguments; mcp_jsonrpc passes them on unchanged.
    spec.argv = command_line(args.program, sanitize_shell_args(args.args));
    spec.stdin_bytes = std::string();
    spec.timeout = limits.command_timeout;
    spec.end = platform::RunEnd::ChildExited;
    spec.max_output_bytes = limits.max_output_bytes;
    spec.overflow = platform::OutputOverflow::Fail;

    auto run = context.runner.run(spec);
    if (!run.ok())
        return Error { fmt::format("Failed to execute: {}", run.error().message) };
    auto const& outcome = run.value();
    // The limit is held in milliseconds: the default 60'000 is shown as 60, and 1'500 would be
    // shown as 1.5.
    if (outcome.timed_out)
        return Error { fmt::format("Failed to execute: the program ran longer than {:g} seconds", limits.command_timeout.count() / 1000.0) };
    if (outcome.overflowed)
        return Error { fmt::format("Failed to execute: the program wrote more than {} bytes", limits.max_output_bytes) };
    // The child's error text is the whole message, even when it is empty, and its standard output
    // is dropped.
    if (outcome.exit_code != 0)
        return Error { utf8::replace_invalid(outcome.stderr_bytes) };
    // Invalid bytes are replaced here because nlohmann::json throws by default when it serializes
    // a string that is not UTF-8.
    return json(utf8::replace_invalid(outcome.stdout_bytes));
}

}
