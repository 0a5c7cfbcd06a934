#pragma once

#include "platform/result.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kesmor::mcp {

// The programs a tool server may be started with, compared with the stem of
// the program's base name as written (case matters). The list keeps a
// mistyped command from starting something else; it does not stop code, and
// the names are never resolved: a shim or a symbolic link named "node" counts
// as node.
inline constexpr std::array<std::string_view, 10> ALLOWED_MCP_PROGRAMS {
    "npx", "npm", "node", "python", "python3", "uvx", "uv", "deno", "bun", "go"
};

// Scripts, compared with the end of the lower-cased program text.
inline constexpr std::array<std::string_view, 4> ALLOWED_MCP_SCRIPT_SUFFIXES { ".sh", ".js", ".mjs", ".ts" };

// The program's last "/"-separated component (trailing "/" do not count)
// without its last "." and what follows, unless that dot starts the
// component. None for an empty program, one ending in "..", or "/" alone.
std::optional<std::string> program_stem(std::string_view program);

// Fails with "Program '{program}' is not in the allowed whitelist for MCP
// execution. Allowed: ["npx", "npm", ...]".
Result<void> check_mcp_program(std::string_view program);

}
