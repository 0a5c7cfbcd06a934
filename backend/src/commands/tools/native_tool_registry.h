#pragma once

#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <string_view>

namespace kesmor::tools {

struct NativeToolContext;

// The names that execute_native_tool accepts, compared byte for byte. Every
// other name is refused before its arguments are read.
inline constexpr std::array<std::string_view, 38> REGISTERED_NATIVE_TOOLS = {
    "list_directory",
    "read_file",
    "write_file",
    "get_special_folder",
    "get_user_folders",
    "search_files",
    "shell_powershell",
    "shell_cmd",
    "process_list",
    "process_kill",
    "registry_read",
    "app_launch",
    "clipboard_read",
    "clipboard_write",
    "send_notification",
    "render_chart",
    "get_active_window",
    "get_last_active_window",
    "window_type_text",
    "window_send_keys",
    "window_click",
    "window_get_focused_element",
    "window_find_and_click",
    "window_read_content",
    "capture_screenshot",
    "read_file_base64",
    "shell_bash",
    "run_applescript",
    "get_calendar_events",
    "get_contacts",
    "get_notes",
    "get_reminders",
    "get_emails",
    "read_email",
    "read_pdf",
    "read_docx",
    "read_xlsx",
    "run_python",
};

bool is_registered_native_tool(std::string_view name);

// A tool's body: reads its arguments, does its work, and answers a JSON value
// or an error text.
using NativeToolBody = Result<nlohmann::json> (*)(nlohmann::json const& args, NativeToolContext& context);

enum class ToolAnswer {
    Markdown,  // the body's object rendered by format_tool_result
    Raw,       // the body's value itself
};

enum class ArmState {
    Ready,
    NotBuiltYet,
    NotOnThisSystem,
};

// How the executor runs one tool name.
struct NativeToolArm {
    std::string_view name;
    ArmState state;
    NativeToolBody body;       // set when Ready
    ToolAnswer answer;
    std::string_view layout;   // the formatter's layout for a Markdown answer
};

constexpr NativeToolArm markdown_tool(std::string_view name, NativeToolBody body, std::string_view layout = {})
{
    return { name, ArmState::Ready, body, ToolAnswer::Markdown, layout.empty() ? name : layout };
}

constexpr NativeToolArm raw_tool(std::string_view name, NativeToolBody body)
{
    return { name, ArmState::Ready, body, ToolAnswer::Raw, {} };
}

// A tool whose body a later change brings; it answers "{tool} is not built yet".
constexpr NativeToolArm not_built_yet(std::string_view name)
{
    return { name, ArmState::NotBuiltYet, nullptr, ToolAnswer::Markdown, {} };
}

// A tool of another operating system; it answers "{tool} is not available on
// this operating system".
constexpr NativeToolArm not_on_this_system(std::string_view name)
{
    return { name, ArmState::NotOnThisSystem, nullptr, ToolAnswer::Markdown, {} };
}

// The arm of a name, or null for a name the executor has no arm for (it
// answers "Unknown native tool: {tool}" when the name is registered).
NativeToolArm const* find_native_tool_arm(std::string_view name);

// True when the name is registered and its body runs on this system: the
// tools that the catalogue may offer.
bool is_native_tool_ready(std::string_view name);

}
