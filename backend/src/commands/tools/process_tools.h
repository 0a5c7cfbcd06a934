#pragma once

#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <string>

namespace kesmor::platform {
struct ProcessEntry;
}

namespace kesmor::tools {

struct NativeToolContext;

// How long a process asked to end has before it is killed.
inline constexpr std::chrono::seconds PROCESS_END_GRACE { 3 };

// One line of the process list: "{pid} {name} {cpu}s {rss}K", the processor
// time in seconds with two decimals. White space in the name becomes "_" (so
// the line's fields stay apart) and invalid UTF-8 becomes U+FFFD.
std::string process_line(platform::ProcessEntry const& process);

// process_list: {"processes": the lines of every process by pid, joined by
// line feeds}, no header. With "search", only the lines that hold it, letter
// case ignored. Error: "Failed: {reason}".
Result<nlohmann::json> process_list(nlohmann::json const& args, NativeToolContext& context);

// process_kill: ends the processes named "name" (exactly their listed name
// or their program's file name), or else the process "pid" (an integer);
// this program itself never. Each is asked to end and killed after three
// seconds. Answers {"output": a line per process, "success": something
// matched and all of it ended}; a pid below 1 or above the system's highest
// ends nothing. Errors: "Provide either name or pid", "Failed: {reason}".
Result<nlohmann::json> process_kill(nlohmann::json const& args, NativeToolContext& context);

}
