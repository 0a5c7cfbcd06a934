/*
 * Assembles the host services from platform parts and the built-in configuration, registers them
 * on the builder, and installs the check that admits or refuses host-service calls. The
 * one-argument register_host_services feeds the system's parts to the two-argument one, which
 * takes any other set as well. A failed registration ends the process.
 */
#include "app/hooks.h"

#include "app/host_services.h"
#include "app/panic_hook.h"
#include "app/update_check.h"
#include "app_context.h"
#include "host/application.h"
#include "permissions/command_grants.h"
#include "permissions/host_commands.h"
#include "platform/known_folders.h"
#include "platform/notifier.h"
#include "platform/system_platform.h"
#include "platform/url_opener.h"
#include "platform/user_folders.h"

#include <memory>

namespace kesmor::app {

host::HostServiceParts system_host_service_parts()
{
    auto const config = config::built_in_config();
    host::HostServiceParts parts;
    parts.folders = platform::make_known_folders();
    parts.make_user_folders = [](platform::KnownFolders const& folders) { return platform::make_user_folders(folders); };
    parts.notifier = platform::make_notifier(config.product_name);
    parts.url_opener = platform::make_url_opener();
    parts.app = { config.product_name, config.version, config.identifier, config.version };
    parts.autostart_id = config.identifier;
    parts.autostart_name = config.product_name;
    parts.check_for_update = answer_update_check;
    parts.developer_tools
        = config::THIS_BUILD == config::BuildKind::Debug ? host::DeveloperTools::Allowed : host::DeveloperTools::Refused;
    return parts;
}

std::optional<std::string> unsupported_host_command(std::string_view command)
{
    if (config::is_unsupported_host_command(command))
        return config::unsupported_command_error(command);
    return std::nullopt;
}

void register_host_services(host::AppBuilder& builder, host::HostServiceParts parts)
{
    // Replaces whatever the caller put there, so every set of parts gives the same answer for
    // unsupported commands.
    parts.unsupported = unsupported_host_command;
    // Has to come before parts is moved into the installation below, after which its notifier can
    // no longer be relied on.
    builder.states().manage<platform::Notifier>(parts.notifier);
    auto installed = host::install_host_services(builder, std::move(parts));
    if (!installed.ok())
        fatal("Failed to register the host services: " + installed.error().message);
}

void register_host_services(host::AppBuilder& builder)
{
    register_host_services(builder, system_host_service_parts());
}

// Admission of host-service calls; the router has already refused pages
// outside the app and windows other than "search" and "settings".
void install_command_grants(host::AppBuilder& builder, config::AppContext const& context)
{
    // The check below captures this pointer by value, so the authority lives as long as the check
    // does, even once context is gone.
    std::shared_ptr<config::CommandAuthority const> authority = context.command_authority;
    // A context without an authority of its own falls back to the built-in catalogue and grants
    // for this build, so the check always has an authority to ask.
    if (!authority)
        authority = std::make_shared<config::CommandAuthority const>(
            config::PermissionCatalog::builtin(), config::CommandGrants::builtin(), config::THIS_BUILD);
    builder.router().set_grant_check(
        [authority](std::string_view command, host::Caller const& caller) -> Result<void> {
            auto origin = caller.local ? config::CallOrigin::Local : config::CallOrigin::Remote;
            // Each window holds one web view, which carries the window's label.
            return authority->admit(command, caller.window, caller.window, origin);
        });
}

}
