#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace kesmor {

// Renders a native tool's JSON result as the Markdown text that the executor
// answers: a layout chosen by the tool name (compared exactly), Portuguese
// labels, long texts and lists cut, and a pretty-printed JSON block for every
// tool without a layout of its own. Keys of the wrong type read as absent.
// Invalid UTF-8 in the result never reaches the text: JSON blocks replace it,
// and the tool bodies hand over valid text. Pure; any thread.
std::string format_tool_result(std::string_view tool_name, nlohmann::json const& result);

}
