/*
 * Holds the built-in permission data and turns it into the catalogue. Two constant lists feed the
 * rest: the manifests, which say what commands a service has and what its default set takes in,
 * and the grant, which names permissions and sets by qualified identifier. The manifests pass
 * through PermissionCatalog::build on the first call of builtin(), and CommandGrants::builtin()
 * expands the grant against that catalogue. The two lists are tied by text alone, so a granted
 * name must match an identifier that build derives, otherwise resolving the grants throws.
 */
#include "permissions/builtin_permissions.h"

namespace kesmor::config {
namespace {

// Each manifest lists its commands once, in byte order; its permissions and
// the members of its default set are derived from that list, so a misspelt
// name fails the build of the catalogue instead of granting nothing.
std::vector<ManifestSource> const& sources()
{
    // An entry gives a name, its commands and the members of its default set. A bare member must
    // be one of the entry's own commands and becomes its "allow-" permission; one with a colon, as
    // in "core", refers to another manifest. An empty default set is legal: "global-shortcut" has
    // one, so "global-shortcut:default" resolves to no commands and the grant has to name its
    // permissions one by one. Adding a command to a default set that is granted below also widens
    // what the windows may call.
    static std::vector<ManifestSource> const list = {
        { "autostart", { "disable", "enable", "is_enabled" }, { "enable", "disable", "is_enabled" } },
        { "core", {},
            { "core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                "core:tray:default" } },
        { "core:app",
            { "app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
                "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
                "set_dock_visibility", "shell_version", "version" },
            { "version", "name", "shell_version", "identifier", "bundle_type", "register_listener",
                "remove_listener" } },
        { "core:event", { "emit", "emit_to", "listen", "unlisten" }, { "listen", "unlisten", "emit", "emit_to" } },
        { "core:image", { "from_bytes", "from_path", "new", "rgba", "size" },
            { "new", "from_bytes", "from_path", "rgba", "size" } },
        { "core:menu",
            { "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text" },
            { "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
                "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled",
                "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
                "set_checked", "set_icon" } },
        { "core:path",
            { "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory" },
            { "resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute" } },
        { "core:resources", { "close" }, { "close" } },
        { "core:tray",
            { "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible" },
            { "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
                "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click" } },
        { "core:webview",
            { "clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
                "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
                "set_webview_background_color", "set_webview_focus", "set_webview_position", "set_webview_size",
                "set_webview_zoom", "webview_close", "webview_hide", "webview_position", "webview_show",
                "webview_size" },
            { "get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools" } },
        { "core:window",
            { // Queries.
                "available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
                "inner_size", "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
                "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
                "theme", "title",
                // Setters.
                "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count",
                "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
                "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects", "set_enabled",
                "set_focus", "set_focusable", "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size",
                "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon", "set_position",
                "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
                "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style",
                "set_visible_on_all_workspaces",
                // Actions.
                "center", "close", "create", "destroy", "hide", "internal_toggle_maximize", "maximize", "minimize",
                "request_user_attention", "show", "start_dragging", "start_resize_dragging", "toggle_maximize",
                "unmaximize", "unminimize" },
            { "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
                "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
                "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title",
                "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
                "theme", "is_always_on_top", "internal_toggle_maximize" } },
        { "global-shortcut", { "is_registered", "register", "register_all", "unregister", "unregister_all" }, {} },
        { "notification",
            { "batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
                "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
                "register_listener", "remove_active", "request_permission", "show" },
            { "is_permission_granted", "request_permission", "notify", "register_action_types", "register_listener",
                "cancel", "get_pending", "remove_active", "get_active", "check_permissions", "show", "batch",
                "list_channels", "delete_channel", "create_channel", "permission_state" } },
        { "process", { "exit", "restart" }, { "exit", "restart" } },
        { "shell", { "execute", "kill", "open", "spawn", "stdin_write" }, { "open" } },
        { "store",
            { "clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset",
                "save", "set", "values" },
            { "load", "get_store", "set", "get", "has", "delete", "clear", "reset", "keys", "values", "entries",
                "length", "reload", "save" } },
        { "updater", { "check", "download", "download_and_install", "install" },
            { "check", "download", "install", "download_and_install" } },
    };
    // The list is built on the first call and lives until the program ends, so references and
    // spans over it stay valid.
    return list;
}

// What the two windows are granted. The process service grants "restart"
// alone: its default set would add "exit".
constexpr std::string_view WINDOW_GRANT[] = {
    "core:default",
    "core:window:allow-center",
    "core:window:allow-close",
    "core:window:allow-create",
    "core:window:allow-hide",
    "core:window:allow-show",
    "core:window:allow-set-focus",
    "core:window:allow-set-content-protected",
    "core:window:allow-start-dragging",
    "autostart:default",
    "global-shortcut:allow-is-registered",
    "global-shortcut:allow-register",
    "global-shortcut:allow-unregister",
    "notification:default",
    "process:allow-restart",
    "shell:default",
    "shell:allow-spawn",
    "store:default",
    "updater:default",
};

}

// Exposes the manifests as a span over the one static list, so nothing is copied and the caller
// owns nothing. PermissionCatalog::builtin() feeds it straight to build, which throws
// std::logic_error if two entries share a name.
std::span<ManifestSource const> builtin_manifest_sources()
{
    return sources();
}

// The entries are split at the last colon: "core:window:allow-set-focus" is the permission
// "allow-set-focus" of the manifest "core:window" and stands for the command set_focus. Hyphens
// therefore replace the underscores of the manifests. The default set of "core:window" holds
// queries and internal_toggle_maximize but no setter and no other action, which is why closing,
// hiding, showing and the like are granted by name.
std::span<std::string_view const> window_grant_permissions()
{
    // No entry is a "deny-" permission and no default set contains one, so the denied table
    // resolved from this list stays empty.
    return WINDOW_GRANT;
}

// Tracing one grant shows what the catalogue must hold: "process:allow-restart" finds the
// permission derived from the command "restart" and yields "plugin:process|restart". The command
// "exit" has its own "allow-exit" permission here, but nothing in the grant reaches it, so a call
// to "plugin:process|exit" is not admitted.
PermissionCatalog const& PermissionCatalog::builtin()
{
    // A function-local static is initialised once even when threads race to the first call. If
    // build throws, the static stays uninitialised and the exception reaches the caller; a later
    // call would run the build again.
    static PermissionCatalog const catalog = build(builtin_manifest_sources());
    return catalog;
}

}
