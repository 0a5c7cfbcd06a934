#pragma once

#include "commands/mcp/install_locks.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kesmor::platform {
class KnownFolders;
class ProcessRunner;
}

namespace kesmor::mcp {

// The limits of the tool-server commands. Start-up keeps the defaults; tests
// make them small.
struct McpLimits {
    // The whole stdio exchange, from the start of the server to the end of
    // its output, the request's write included.
    std::chrono::milliseconds response_timeout { 10'000 };
    // A server still alive this long after closing its output is ended.
    std::chrono::milliseconds linger_after_output { 2'000 };
    // A run of run_mcp_command.
    std::chrono::milliseconds command_timeout { 60'000 };
    // Per stream of a server; more fails the exchange.
    std::size_t max_output_bytes = 16u << 20;
    // What the log line shows of a server's error stream.
    std::size_t max_stderr_line_bytes = 64u << 10;

    // The installer's download and unpacking.
    std::uint64_t max_download_bytes = 256u << 20;
    std::chrono::milliseconds connect_timeout { 15'000 };
    std::chrono::milliseconds stall_timeout { 30'000 };
    std::size_t max_archive_entries = 20'000;
    std::uint64_t max_unpacked_bytes = 1ull << 30;
};

// What the tool-server commands use beyond their arguments. Start-up builds
// one for the process; the folders and the runner outlive it. Any thread:
// the commands only read it, and the install locks have their own.
struct McpContext {
    platform::KnownFolders const& folders;
    // Names the application's data folder, which holds the MCP folder.
    std::string app_identifier;
    platform::ProcessRunner& runner;
    McpLimits limits {};
    InstallLocks install_locks {};
};

}
