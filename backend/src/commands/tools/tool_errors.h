#pragma once

#include "platform/result.h"

#include <string>
#include <string_view>

// The error texts that the native tools answer. Each mapper puts an operating
// system's or child process's own message into one fixed text.
namespace kesmor::tools {

// The system's message for an errno value ("No such file or directory").
std::string system_message(int errno_value);

Error tool_failed_error(std::string_view message);    // "Failed: {}"
Error write_file_error(std::string_view message);     // "Failed to write file: {}"
Error launch_error(std::string_view message);         // "Failed to launch: {}"
Error read_file_error(std::string_view message);      // "Failed to read file: {}"
Error temp_script_error(std::string_view message);    // "Failed to write temp script: {}"
Error search_error(std::string_view message);         // "Failed to search: {}"
Error execute_error(std::string_view message);        // "Failed to execute: {}"
Error emit_chart_error(std::string_view message);     // "Failed to emit chart event: {}"

// The executor's own refusals, each naming the tool.
Error not_registered_error(std::string_view tool);     // "Tool not registered: {}. Contact support to add new tools."
Error unknown_tool_error(std::string_view tool);       // "Unknown native tool: {}"
Error not_built_yet_error(std::string_view tool);      // "{} is not built yet"
Error not_on_this_system_error(std::string_view tool); // "{} is not available on this operating system"
Error part_missing_error(std::string_view tool); // "{} is not available", a part of the desktop being absent

}
