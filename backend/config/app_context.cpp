#include "app_context.h"

namespace kesmor::config {

Result<AppContext> generate_context(host::AssetTable const& assets)
{
    AppContext context;
    context.config = built_in_config();
    auto version = parse_semantic_version(context.config.version);
    if (!version)
        return Error { "the configured version is not a semantic version: " + context.config.version };
    auto const& config = context.config;
    context.package = { config.product_name, *version, config.package_description, config.package_name, config.package_authors };
    auto icon = default_window_icon_rgba();
    context.default_window_icon.assign(icon.begin(), icon.end());
    if (context.default_window_icon.size() != DEFAULT_ICON_SIZE * DEFAULT_ICON_SIZE * 4)
        return Error { "the default window icon is missing" };
    context.assets = &assets;
    // Built here, on the context thread, once per process: a fault in the
    // built-in permission data throws and stops the start-up.
    context.command_authority = std::make_shared<CommandAuthority const>(
        PermissionCatalog::builtin(), CommandGrants::builtin(), THIS_BUILD);
    return context;
}

}
