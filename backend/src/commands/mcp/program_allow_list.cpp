/*
 * Decides from the text alone whether a program may be started: its stem must equal an allowed
 * name, or its lower-cased text must end in an allowed script suffix. "Node" is therefore refused,
 * while "RUN.SH" passes.
 */
#include "commands/mcp/program_allow_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace kesmor::mcp {
namespace {

std::string lower_cased(std::string_view text)
{
    std::string lowered(text);
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char beyond ASCII may have.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    return lowered;
}

std::string allowed_list()
{
    std::string list = "[";
    for (auto const& name : ALLOWED_MCP_PROGRAMS) {
        if (list.size() > 1)
            list += ", ";
        list += fmt::format("\"{}\"", name);
    }
    return list + "]";
}

}

// For example, "/usr/bin/python3.11" gives "python3", "/opt/node/" gives "node", and ".js" stays
// whole.
std::optional<std::string> program_stem(std::string_view program)
{
    if (program.empty() || program.ends_with(".."))
        return std::nullopt;
    auto end = program.find_last_not_of('/');
    if (end == std::string_view::npos)
        return std::nullopt;
    auto trimmed = program.substr(0, end + 1);
    auto start = trimmed.find_last_of('/');
    auto component = start == std::string_view::npos ? trimmed : trimmed.substr(start + 1);
    auto dot = component.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::string(component);
    return std::string(component.substr(0, dot));
}

Result<void> check_mcp_program(std::string_view program)
{
    auto lowered = lower_cased(program);
    // Text without a stem is empty, ends in ".." or is only slashes, so it matches neither list
    // and is refused.
    auto compared = program_stem(program).value_or(lowered);
    if (std::find(ALLOWED_MCP_PROGRAMS.begin(), ALLOWED_MCP_PROGRAMS.end(), compared) != ALLOWED_MCP_PROGRAMS.end())
        return {};
    for (auto const& suffix : ALLOWED_MCP_SCRIPT_SUFFIXES)
        if (lowered.ends_with(suffix))
            return {};
    return Error { fmt::format("Program '{}' is not in the allowed whitelist for MCP execution. Allowed: {}", program, allowed_list()) };
}

}
