/*
 * Builds the list of tools offered to the model, with a JSON schema for the arguments of each. The
 * full list is written out as a table of tool() calls; native_tool_catalog then keeps the entries
 * that the registry reports as ready, and get_native_tools turns the result into JSON through the
 * to_json overloads. Names are the only link between this table and the registry, so a name
 * spelled differently here drops out of the catalogue without an error. Nothing is cached: each
 * call builds the list again.
 */
#include "commands/tools/native_tool_catalog.h"

#include "commands/tools/native_tool_registry.h"

#include <initializer_list>
#include <string_view>

namespace kesmor::tools {
namespace {

// One argument of a tool, written as a row of name, type and description. It only borrows its
// text, and tool() copies that text into the schema before the row goes away.
struct Parameter {
    std::string_view name;
    std::string_view type;  // "string", "number" or "array" (of strings)
    std::string_view description;
};

// Turns one table row into a definition that owns its text. The schema describes the arguments to
// the model; it does not check them, so each tool body still tests its own arguments.
NativeToolDefinition tool(std::string_view name, std::string_view description,
    std::initializer_list<Parameter> parameters, std::initializer_list<std::string_view> required = {})
{
    // Starts as an explicit object, so a tool without parameters gets "properties": {} and not
    // null.
    auto properties = nlohmann::json::object();
    for (auto const& parameter : parameters) {
        nlohmann::json property { { "type", parameter.type }, { "description", parameter.description } };
        // An array has to say what it holds. For the attachments of send_email this gives {"type":
        // "array", "items": {"type": "string"}} beside the description.
        if (parameter.type == "array")
            property["items"] = { { "type", "string" } };
        // nlohmann::json keeps object keys sorted, so the order of the rows is lost here:
        // search_files comes out as max_results, path, pattern.
        properties[std::string(parameter.name)] = std::move(property);
    }
    nlohmann::json schema { { "type", "object" }, { "properties", std::move(properties) } };
    // The key is left out when no argument is required, as for process_list. Unlike the
    // properties, the names in this array keep the order in which they were given.
    if (required.size() > 0)
        schema["required"] = required;
    return { std::string(name), std::string(description), std::move(schema) };
}

}

// nlohmann::json finds this overload by the namespace of its argument, so it has to stay in the
// same namespace as the type.
void to_json(nlohmann::json& out, NativeToolDefinition const& definition)
{
    // A braced list of pairs that each start with a string becomes a JSON object, not an array.
    out = { { "name", definition.name }, { "description", definition.description },
        { "inputSchema", definition.input_schema } };
}

// Converting the tools vector calls the overload above for each element.
void to_json(nlohmann::json& out, NativeToolCatalog const& catalog)
{
    out = { { "os", catalog.os }, { "tools", catalog.tools } };
}

// The order here is the order in the catalogue, since filtering keeps it. To be offered, a tool
// needs an entry here, a ready arm and a registered name; send_email has the first two but not the
// third, so it is described here and left out of the catalogue.
std::vector<NativeToolDefinition> native_tool_definitions()
{
    return {
        tool("list_directory", "List files and folders in a directory",
            { { "path", "string", "Directory path to list" } }, { "path" }),
        tool("read_file", "Read the content of a file", { { "path", "string", "File path to read" } }, { "path" }),
        tool("write_file", "Write content to a file",
            { { "path", "string", "File path to write" }, { "content", "string", "Content to write" } },
            { "path", "content" }),
        tool("get_special_folder", "Get the user's special folders (Desktop, Documents, Downloads, etc.)",
            { { "path", "string", "Folder name: desktop, documents, downloads, pictures, music, videos, home" } },
            { "path" }),
        tool("get_user_folders",
            "Get all user special folders at once (Desktop, Documents, Downloads, Pictures, Music, Videos, Home)", {}),
        tool("search_files", "Search for files by name pattern in a directory",
            { { "path", "string", "Directory to search in" },
                { "pattern", "string", "File name pattern (e.g., *.txt, report*.xlsx)" },
                { "max_results", "number", "Maximum number of results (default 50)" } },
            { "path", "pattern" }),
        tool("shell_bash", "Execute bash commands on Linux",
            { { "command", "string", "Bash command to execute" }, { "timeout", "number", "Timeout in seconds" } },
            { "command" }),
        tool("process_list", "List running processes on Linux", { { "search", "string", "Filter processes by name" } }),
        tool("process_kill", "Terminate a process by name or PID",
            { { "name", "string", "Process name to kill" }, { "pid", "number", "Process ID to kill" } }),
        tool("app_launch", "Launch a Linux application", { { "name", "string", "Application name to launch" } },
            { "name" }),
        tool("clipboard_read", "Read text from the clipboard", {}),
        tool("clipboard_write", "Write text to the clipboard", { { "text", "string", "Text to write to clipboard" } },
            { "text" }),
        tool("send_notification", "Send a desktop notification",
            { { "title", "string", "Notification title" }, { "body", "string", "Notification message" } },
            { "title", "body" }),
        tool("get_active_window", "Get the currently active window title on Linux", {}),
        tool("get_last_active_window", "Get the window that was active before the spotlight opened", {}),
        tool("window_type_text", "Type text into the focused input field", { { "text", "string", "Text to type" } },
            { "text" }),
        tool("window_send_keys", "Send keyboard shortcuts like ctrl+c, enter, tab",
            { { "keys", "string", "Key combination like ctrl+c, enter, tab" } }, { "keys" }),
        tool("window_click", "Click at coordinates or element",
            { { "x", "string", "X coordinate" }, { "y", "string", "Y coordinate" } }),
        tool("window_get_focused_element", "Get information about the currently focused UI element", {}),
        tool("window_find_and_click", "Find and click a UI element by name or description",
            { { "name", "string", "Name or description of element to find" },
                { "type", "string", "Element type (button, edit, etc.)" } },
            { "name" }),
        tool("window_read_content", "Read UI content from the active window using the accessibility interface",
            { { "max_elements", "string", "Maximum elements to read (default 50)" } }),
        tool("capture_screenshot", "Take a screenshot of the entire screen and return as base64 image", {}),
        tool("get_emails", "List recent emails from the inbox",
            { { "count", "number", "Number of emails to retrieve (default 10)" } }),
        tool("read_email", "Read content of a specific email by entry ID or index",
            { { "entry_id", "string", "Email entry ID (from get_emails)" },
                { "index", "number", "Email index (1 = most recent)" } }),
        tool("send_email", "Send an email",
            { { "to", "string", "Recipient email address" }, { "subject", "string", "Email subject" },
                { "body", "string", "Email body (plain text or HTML)" },
                { "cc", "string", "CC recipients (comma separated)" },
                { "attachments", "array", "Array of file paths to attach" } },
            { "to", "subject", "body" }),
        tool("search_emails", "Search emails by subject or sender",
            { { "query", "string", "Search query (subject or sender)" },
                { "count", "number", "Maximum results (default 10)" } },
            { "query" }),
        tool("run_python",
            "Execute Python script (inline code or file path). Returns stdout, stderr, and exit code. Use for "
            "generating PDFs, processing data, creating charts, or any computation.",
            { { "code", "string", "Python code to execute" }, { "path", "string", "Path to a .py file to execute" },
                { "timeout", "number", "Timeout in seconds (default: 30, max: 120)" } }),
    };
}

NativeToolCatalog native_tool_catalog()
{
    NativeToolCatalog catalog { NATIVE_TOOLS_OS, {} };
    // The temporary vector lives until the loop ends, so its elements can be changed and moved
    // from. The name is tested before the move, which may leave it empty.
    for (auto& definition : native_tool_definitions())
        if (is_native_tool_ready(definition.name))
            catalog.tools.push_back(std::move(definition));
    return catalog;
}

Result<nlohmann::json> get_native_tools()
{
    // The conversion goes through the to_json overloads; the Result is there for the signature
    // shared by fallible calls.
    return nlohmann::json(native_tool_catalog());
}

}
