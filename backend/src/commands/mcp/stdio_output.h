#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace kesmor::mcp {

// A server's standard output as mcp_jsonrpc answers it: every line ends in
// one line feed (a carriage return with line feed becomes one, a last line
// without an ending gets one), and bytes that are not UTF-8 become U+FFFD.
std::string output_text(std::string bytes);

// A server's standard error for its log line: lines without their endings
// joined by line feeds, the values of the environment it was given written
// as "[REDACTED]", then cut to max_bytes on a character boundary.
std::string error_stream_text(std::string_view bytes, std::map<std::string, std::string> const& secrets, std::size_t max_bytes);

}
