#pragma once

#include "commands/tools/native_tool_context.h"
#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace kesmor::tools {

struct ExecuteNativeToolArgs {
    std::string tool_name;
    std::string args_json;
};

// The command execute_native_tool: runs one native tool by name with its
// arguments as JSON text. In order: a name outside REGISTERED_NATIVE_TOOLS is
// refused ("Tool not registered: {}. Contact support to add new tools.");
// the arguments are parsed (the parser's message on failure); a cacheable
// tool answers from the cache when it can; the arm is chosen ("Unknown native
// tool: {}", "{} is not built yet", "{} is not available on this operating
// system"); the body runs, its object becomes Markdown unless the tool
// answers raw values, and a cacheable tool's success is stored. A failure is
// the body's error text and leaves the cache as it was. Blocks for as long as
// the tool runs; any thread.
Result<nlohmann::json> execute_native_tool(ExecuteNativeToolArgs const& args, NativeToolContext& context);

}
