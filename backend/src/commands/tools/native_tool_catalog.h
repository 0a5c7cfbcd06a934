#pragma once

#include "platform/result.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace kesmor::tools {

// One tool as the model is offered it. Its JSON form has the keys
// "description", "inputSchema" (a JSON schema of an object) and "name".
struct NativeToolDefinition {
    std::string name;
    std::string description;
    nlohmann::json input_schema;
};

// The answer of get_native_tools: the operating system the tools act on and
// the tools, in a fixed order.
struct NativeToolCatalog {
    std::string os;
    std::vector<NativeToolDefinition> tools;
};

void to_json(nlohmann::json& out, NativeToolDefinition const& definition);
void to_json(nlohmann::json& out, NativeToolCatalog const& catalog);

// The name get_os_info and the catalogue give this system.
inline constexpr char const* NATIVE_TOOLS_OS = "linux";

// Every tool the model may be offered on this system, described as it works
// here, whether or not its body is built yet. The tools that the web tier calls
// itself (documents, Base64 reads, charts) are not among them.
std::vector<NativeToolDefinition> native_tool_definitions();

// The catalogue: the definitions whose tools are registered and run on this
// system. Built anew, identical, on every call.
NativeToolCatalog native_tool_catalog();

// The command get_native_tools; it cannot fail.
Result<nlohmann::json> get_native_tools();

}
