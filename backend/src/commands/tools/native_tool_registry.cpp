/*
 * Decides which code runs for a tool name and whether the tool can be offered. A constant table
 * maps each name to its state, body, answer form and layout, while a separate list holds the
 * registered names. The two are independent: run_applescript is registered without an arm, and
 * send_email has an arm without being registered. Code that offers tools therefore asks
 * is_native_tool_ready, which checks both.
 */
#include "commands/tools/native_tool_registry.h"

#include "commands/tools/document_tools.h"
#include "commands/tools/file_tools.h"
#include "commands/tools/folder_tools.h"
#include "commands/tools/mail_tools.h"
#include "commands/tools/input_tools.h"
#include "commands/tools/screenshot_tool.h"
#include "commands/tools/search_files.h"
#include "commands/tools/window_tools.h"
#include "commands/tools/desktop_tools.h"
#include "commands/tools/file_tools.h"
#include "commands/tools/folder_tools.h"
#include "commands/tools/process_tools.h"
#include "commands/tools/render_chart.h"
#include "commands/tools/run_python.h"
#include "commands/tools/search_files.h"
#include "commands/tools/shell_bash.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace kesmor::tools {
namespace {

// One line per tool that has an arm. A tool's change replaces its
// not_built_yet line with markdown_tool or raw_tool and its body.
constexpr NativeToolArm NATIVE_TOOL_ARMS[] = {
    markdown_tool("list_directory", list_directory),
    markdown_tool("read_file", read_file),
    markdown_tool("write_file", write_file),
    markdown_tool("get_special_folder", get_special_folder),
    markdown_tool("get_user_folders", get_user_folders),
    markdown_tool("search_files", search_files),
    raw_tool("read_file_base64", read_file_base64),

    // The shell of this system; its answer has the layout of every shell tool.
    markdown_tool("shell_bash", shell_bash, "shell_powershell"),
    not_on_this_system("shell_powershell"),
    not_on_this_system("shell_cmd"),
    not_on_this_system("registry_read"),

    markdown_tool("process_list", process_list),
    markdown_tool("process_kill", process_kill),
    markdown_tool("app_launch", app_launch),
    markdown_tool("clipboard_read", clipboard_read),
    markdown_tool("clipboard_write", clipboard_write),
    markdown_tool("send_notification", send_notification),
    markdown_tool("render_chart", render_chart),

    markdown_tool("get_active_window", get_active_window),
    markdown_tool("get_last_active_window", get_last_active_window),
    markdown_tool("window_type_text", window_type_text),
    markdown_tool("window_send_keys", window_send_keys),
    markdown_tool("window_click", window_click),
    markdown_tool("window_get_focused_element", window_get_focused_element),
    markdown_tool("window_find_and_click", window_find_and_click),
    markdown_tool("window_read_content", window_read_content),
    markdown_tool("capture_screenshot", capture_screenshot),

    // send_email and search_emails have arms but are not registered, so the
    // executor refuses them until they are.
    markdown_tool("get_emails", get_emails),
    markdown_tool("read_email", read_email),
    markdown_tool("send_email", send_email),
    markdown_tool("search_emails", search_emails),

    raw_tool("read_pdf", read_pdf),
    raw_tool("read_docx", read_docx),
    raw_tool("read_xlsx", read_xlsx),
    raw_tool("run_python", run_python),
};

}

// Says nothing about whether the tool can run: shell_cmd is registered, yet its arm is marked as
// not on this system.
bool is_registered_native_tool(std::string_view name)
{
    return std::find(REGISTERED_NATIVE_TOOLS.begin(), REGISTERED_NATIVE_TOOLS.end(), name)
        != REGISTERED_NATIVE_TOOLS.end();
}

// Searches the table from the top, so the first of two arms with one name would win. The pointer
// refers to a constant table that lasts as long as the program, so callers may keep it and must
// not free it.
NativeToolArm const* find_native_tool_arm(std::string_view name)
{
    for (auto const& arm : NATIVE_TOOL_ARMS)
        if (arm.name == name)
            return &arm;
    return nullptr;
}

bool is_native_tool_ready(std::string_view name)
{
    auto const* arm = find_native_tool_arm(name);
    // The null test has to come first, as the state is read through the pointer. shell_bash passes
    // all three tests; shell_powershell fails on its state, search_emails on registration.
    return arm && arm->state == ArmState::Ready && is_registered_native_tool(name);
}

}
