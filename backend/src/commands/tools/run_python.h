#pragma once

#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>

namespace kesmor::tools {

struct NativeToolContext;

inline constexpr std::chrono::seconds DEFAULT_PYTHON_TIMEOUT { 30 };
inline constexpr std::chrono::seconds MAX_PYTHON_TIMEOUT { 120 };

// run_python: runs python3 (found on PATH) on a script, with no input, and
// answers {"exit_code", "stderr", "stdout"} as they are (1 MiB of each stream
// at most).
//
// The script is "code" when given (even empty): written to
// "quilm_py_{uuid}.py" in a folder of its own, readable by this user only,
// made under $TMPDIR (else the system's temporary folder), and removed with
// its folder whatever the outcome. Otherwise "path", run where it is: refused
// when it holds ".." ("Path traversal not allowed") or cannot be found ("File
// not found"). Neither: "Provide either 'code' or 'path'".
//
// "timeout" in seconds, when a non-negative integer, else 30, and at most
// 120; at the limit the script's whole process group is killed and the answer
// is "Python script timed out". Other errors: "Failed to write temp script:
// {reason}", "Failed to execute Python: {reason}".
Result<nlohmann::json> run_python(nlohmann::json const& args, NativeToolContext& context);

}
