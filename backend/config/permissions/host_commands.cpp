/*
 * Sorts granted host-service commands into refused, unsupported and served. Two constant tables
 * hold the first two groups and are searched by exact full name; a granted command in neither
 * table counts as served. The developer-tools command stands outside the tables because its answer
 * depends on the build. Admission asks only about refusal, so an unsupported command still passes
 * CommandAuthority::admit().
 */
#include "permissions/host_commands.h"

#include <algorithm>
#include <fmt/format.h>

namespace kesmor::config {
namespace {

// This table must stay in byte order too, since contains() runs a binary search on it: an entry
// out of place could be missed, and a granted command missed here would be admitted.
constexpr std::string_view REFUSED[] = {
    "plugin:shell|spawn",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
    "plugin:window|create",
};

// Kept in byte order, so a lookup is a binary search.
constexpr std::string_view UNSUPPORTED[] = {
    "plugin:app|bundle_type",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:global-shortcut|is_registered",
    "plugin:global-shortcut|register",
    "plugin:global-shortcut|unregister",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:notification|batch",
    "plugin:notification|cancel",
    "plugin:notification|check_permissions",
    "plugin:notification|create_channel",
    "plugin:notification|delete_channel",
    "plugin:notification|get_active",
    "plugin:notification|get_pending",
    "plugin:notification|list_channels",
    "plugin:notification|permission_state",
    "plugin:notification|register_action_types",
    "plugin:notification|register_listener",
    "plugin:notification|remove_active",
    "plugin:notification|show",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
};

// The order is that of string_view's operator<, in which '_' comes before the lowercase letters
// and '|' after them, so "set_icon_as_template" would precede a name such as "set_icons".
bool contains(std::span<std::string_view const> sorted, std::string_view command)
{
    return std::binary_search(sorted.begin(), sorted.end(), command);
}

}

std::span<std::string_view const> refused_host_commands()
{
    return REFUSED;
}

bool is_refused_host_command(std::string_view command, BuildKind build)
{
    // Answered before the table is searched: a debug build gives false and lets the call through,
    // a release build gives true.
    if (command == DEVELOPER_TOOLS_COMMAND)
        return build != BuildKind::Debug;
    return contains(REFUSED, command);
}

std::string refused_command_error(std::string_view command)
{
    return fmt::format("Command {} is refused by Kesmor", command);
}

std::span<std::string_view const> unsupported_host_commands()
{
    return UNSUPPORTED;
}

bool is_unsupported_host_command(std::string_view command)
{
    return contains(UNSUPPORTED, command);
}

std::string unsupported_command_error(std::string_view command)
{
    return fmt::format("Command {} is not supported by Kesmor", command);
}

// Walks the allowed table, a std::map, so the result comes out in byte order without sorting. With
// the built-in grants "plugin:shell|open" is kept, "plugin:shell|spawn" is dropped as refused and
// "plugin:menu|new" as unsupported; "plugin:webview|internal_toggle_devtools" appears in debug
// builds alone.
std::vector<std::string> served_host_commands(CommandGrants const& grants, BuildKind build)
{
    std::vector<std::string> served;
    for (auto const& [command, _] : grants.allowed())
        if (!is_refused_host_command(command, build) && !is_unsupported_host_command(command))
            served.push_back(command);
    return served;
}

}
