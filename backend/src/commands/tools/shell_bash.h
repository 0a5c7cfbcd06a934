#pragma once

#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>

namespace kesmor::tools {

struct NativeToolContext;

inline constexpr std::chrono::seconds DEFAULT_SHELL_TIMEOUT { 60 };
inline constexpr std::chrono::seconds MAX_SHELL_TIMEOUT { 300 };

// shell_bash: runs "command" ("Missing command") as /bin/bash -c {command},
// with no input, and answers {"exit_code", "stderr", "stdout"} (1 MiB of each
// stream at most). "timeout" in seconds, when a positive integer, is the
// limit (at most 300 s); otherwise 60 s. At the limit the command's whole
// process group is killed and the answer is "Command timed out after {n}
// seconds". A command that cannot be started: "Failed to execute: {reason}".
Result<nlohmann::json> shell_bash(nlohmann::json const& args, NativeToolContext& context);

}
