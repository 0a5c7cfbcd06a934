/*
 * Builds the fixed error texts of the tools, so that their wording is kept in one place. Each
 * mapper places its argument in a constant format string and returns the result as an Error;
 * nothing is logged or thrown on purpose here. The message is passed as a format argument and not
 * as the format itself, so braces inside a system message come out unchanged.
 */
#include "commands/tools/tool_errors.h"

#include "platform/whole_file.h"

#include <fmt/format.h>

namespace kesmor::tools {

std::string system_message(int errno_value)
{
    // Gives just the bare text, with no prefix; a caller that wants one passes the result on to a
    // mapper such as read_file_error().
    return platform::system_error_text(errno_value);
}

Error tool_failed_error(std::string_view message)
{
    return { fmt::format("Failed: {}", message) };
}

Error write_file_error(std::string_view message)
{
    return { fmt::format("Failed to write file: {}", message) };
}

Error launch_error(std::string_view message)
{
    return { fmt::format("Failed to launch: {}", message) };
}

Error read_file_error(std::string_view message)
{
    return { fmt::format("Failed to read file: {}", message) };
}

Error temp_script_error(std::string_view message)
{
    return { fmt::format("Failed to write temp script: {}", message) };
}

Error search_error(std::string_view message)
{
    return { fmt::format("Failed to search: {}", message) };
}

Error execute_error(std::string_view message)
{
    return { fmt::format("Failed to execute: {}", message) };
}

Error emit_chart_error(std::string_view message)
{
    return { fmt::format("Failed to emit chart event: {}", message) };
}

Error not_registered_error(std::string_view tool)
{
    return { fmt::format("Tool not registered: {}. Contact support to add new tools.", tool) };
}

Error unknown_tool_error(std::string_view tool)
{
    return { fmt::format("Unknown native tool: {}", tool) };
}

Error not_built_yet_error(std::string_view tool)
{
    return { fmt::format("{} is not built yet", tool) };
}

Error not_on_this_system_error(std::string_view tool)
{
    return { fmt::format("{} is not available on this operating system", tool) };
}

Error part_missing_error(std::string_view tool)
{
    // shell_bash answers with this when its context has no process runner: "shell_bash is not
    // available".
    return { fmt::format("{} is not available", tool) };
}

}
