#pragma once

#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace kesmor::mcp {

struct McpContext;

// The file an installed server folder must hold: its program.
inline constexpr char const* MCP_SERVER_PROGRAM_NAME = "mcp-server-filesystem";

struct InstallMcpBinaryArgs {
    std::string url;
    std::string filename;
};

// "<application data folder>/mcp", not created here; the path service's
// error when the data folder is unknown.
Result<std::filesystem::path> mcp_folder(McpContext const& context);

// The path of "<MCP folder>/<server folder>/mcp-server-filesystem" as text.
// When that program is there already, nothing is fetched. Otherwise the
// archive is downloaded and unpacked into a staging folder inside the MCP
// folder, checked to hold the program, and renamed over the old server
// folder in one step: any failure leaves the old folder as it was. One
// installation per server folder runs at a time; a second waits for it.
//
// Errors: "Failed to create the MCP folder: {}", those of read_archive_name,
// download_archive and unpack_archive, "The archive holds no {}/{}", "Failed
// to install the server folder: {}".
Result<nlohmann::json> install_mcp_binary(InstallMcpBinaryArgs const& args, McpContext& context);

// True when entry, a name in the MCP folder, is the name of a staging folder
// of install_mcp_binary: ".install-" and six letters or digits.
bool is_staging_folder_name(std::string_view entry);

// The MCP folder's path as text, whether it exists or not.
Result<nlohmann::json> get_mcp_binary_path(McpContext const& context);

}
