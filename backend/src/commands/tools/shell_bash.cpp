/*
 * Runs one bash command through the context's process runner and turns its outcome into a tool
 * answer. The command is checked before the runner, so a call without one gets "Missing command"
 * even where no runner is present.
 */
#include "commands/tools/shell_bash.h"

#include "commands/tools/child_output.h"
#include "commands/tools/native_tool_context.h"
#include "commands/tools/tool_arguments.h"
#include "commands/tools/tool_errors.h"
#include "platform/process_runner.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kesmor::tools {

Result<nlohmann::json> shell_bash(nlohmann::json const& args, NativeToolContext& context)
{
    auto command = text_arg(args, "command");
    if (!command)
        return Error { "Missing command" };
    auto limit = DEFAULT_SHELL_TIMEOUT;
    // The cap is applied to the unsigned number before it becomes a duration, so 1000 gives 300
    // and a huge value cannot overflow the seconds.
    if (auto seconds = parse_unsigned_arg(args, "timeout"); seconds && *seconds > 0)
        limit = std::chrono::seconds(std::min<std::uint64_t>(*seconds, MAX_SHELL_TIMEOUT.count()));
    if (!context.processes)
        return part_missing_error("shell_bash");

    platform::ProcessSpec spec;
    spec.argv = { "/bin/bash", "-c", std::string(*command) };
    spec.timeout = limit;
    auto outcome = context.processes->run(spec);
    if (!outcome.ok())
        return execute_error(outcome.error().message);
    // A timeout arrives as a successful outcome with a flag set, so it has to be tested before the
    // output is used.
    if (outcome->timed_out)
        return Error { fmt::format("Command timed out after {} seconds", limit.count()) };
    return child_output(outcome.value());
}

}
