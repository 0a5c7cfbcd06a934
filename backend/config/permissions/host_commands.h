#pragma once

#include "permissions/command_grants.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesmor::config {

// What Kesmor does with the host-service commands its windows are granted.
// Every granted command is exactly one of: refused at admission (below),
// unsupported (answered with one uniform error by the service registry), or
// served by a host service.

// Granted, but refused before anything runs: starting programs, making new
// windows, and downloading or installing updates are not for the pages.
std::span<std::string_view const> refused_host_commands();

// Opens the web inspector; served in debug builds, refused in release builds.
inline constexpr std::string_view DEVELOPER_TOOLS_COMMAND = "plugin:webview|internal_toggle_devtools";

bool is_refused_host_command(std::string_view command, BuildKind build);

// "Command {} is refused by Kesmor".
std::string refused_command_error(std::string_view command);

// Granted commands Kesmor has no use for. They never pretend to succeed: the
// service registry answers each with unsupported_command_error.
std::span<std::string_view const> unsupported_host_commands();

bool is_unsupported_host_command(std::string_view command);

// "Command {} is not supported by Kesmor".
std::string unsupported_command_error(std::string_view command);

// The granted commands that a host service must answer in this build, in
// byte order: the registry checks it has a handler for each.
std::vector<std::string> served_host_commands(CommandGrants const& grants, BuildKind build);

}
