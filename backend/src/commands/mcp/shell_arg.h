#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kesmor::mcp {

// The cleaning run_mcp_command gives each argument, in this order: "'"
// becomes "'\''", a double quote gains a backslash before it, grave accents,
// "$(" pairs, ";" and "|" are removed, and line feeds and carriage returns
// become blanks.
std::string sanitize_shell_arg(std::string_view arg);
std::vector<std::string> sanitize_shell_args(std::vector<std::string> const& args);

}
