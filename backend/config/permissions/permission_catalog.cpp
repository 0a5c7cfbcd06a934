/*
 * Builds permission manifests from plain command lists and expands permission names into full
 * command names. For every command build() derives an "allow-" and a "deny-" permission, and it
 * adds one default set per manifest. allowed_commands() and denied_commands() share one recursive
 * walk, expand(), which looks a name up as a permission first and as a set second. Faults found in
 * the source lists throw std::logic_error, whereas an unknown name at lookup comes back as an
 * Error.
 */
#include "permissions/permission_catalog.h"

#include <algorithm>
#include <fmt/format.h>
#include <set>
#include <stdexcept>

namespace kesmor::config {
namespace {

constexpr std::string_view CORE_PREFIX = "core:";

// Splits at the last colon because manifest names can hold one themselves:
// "core:window:allow-close" gives "core:window" and "allow-close". Without a colon the first part
// is empty. Both parts are views into the argument's text, which must outlive them.
std::pair<std::string_view, std::string_view> split_qualified(std::string_view qualified)
{
    auto colon = qualified.rfind(':');
    if (colon == std::string_view::npos)
        return { {}, qualified };
    return { qualified.substr(0, colon), qualified.substr(colon + 1) };
}

PermissionManifest manifest_from(ManifestSource const& source)
{
    PermissionManifest manifest;
    manifest.name = source.name;
    std::set<std::string_view> seen;
    for (auto command : source.commands) {
        if (!seen.insert(command).second)
            throw std::logic_error(fmt::format("manifest {} names command {} twice", source.name, command));
        // For "set_focus" this makes "allow-set-focus" and "deny-set-focus"; the permission keeps
        // the command with its underscore, since full command names are built from that form.
        auto suffix = permission_suffix(command);
        auto allow = "allow-" + suffix;
        auto deny = "deny-" + suffix;
        manifest.permissions.emplace(allow, Permission { allow, { std::string(command) }, {} });
        manifest.permissions.emplace(deny, Permission { deny, {}, { std::string(command) } });
    }
    PermissionSet defaults { "default", {} };
    for (auto member : source.default_members) {
        // A name with a colon may belong to a manifest that is not built yet, so it is stored as
        // it stands; an unknown one shows up as an error when expand() reaches it.
        if (member.find(':') != std::string_view::npos) {
            defaults.members.emplace_back(member);
            continue;
        }
        if (!seen.contains(member))
            throw std::logic_error(fmt::format(
                "default set of manifest {} names {}, which is not one of its commands", source.name, member));
        defaults.members.push_back("allow-" + permission_suffix(member));
    }
    manifest.default_set = std::move(defaults);
    return manifest;
}

}

PermissionCatalog PermissionCatalog::build(std::span<ManifestSource const> sources)
{
    PermissionCatalog catalog;
    for (auto const& source : sources) {
        auto [_, inserted] = catalog.m_manifests.emplace(std::string(source.name), manifest_from(source));
        if (!inserted)
            throw std::logic_error(fmt::format("manifest {} is listed twice", source.name));
    }
    return catalog;
}

PermissionManifest const* PermissionCatalog::manifest(std::string_view name) const
{
    auto found = m_manifests.find(name);
    return found == m_manifests.end() ? nullptr : &found->second;
}

Permission const* PermissionCatalog::find_permission(std::string_view qualified) const
{
    auto [manifest_name, identifier] = split_qualified(qualified);
    auto const* owner = manifest(manifest_name);
    if (!owner)
        return nullptr;
    auto found = owner->permissions.find(identifier);
    return found == owner->permissions.end() ? nullptr : &found->second;
}

PermissionSet const* PermissionCatalog::find_set(std::string_view qualified) const
{
    auto [manifest_name, identifier] = split_qualified(qualified);
    auto const* owner = manifest(manifest_name);
    // A manifest has at most one set, so the lookup is a comparison with the default set's
    // identifier.
    if (!owner || !owner->default_set || identifier != owner->default_set->identifier)
        return nullptr;
    return &*owner->default_set;
}

Result<std::vector<std::string>> PermissionCatalog::allowed_commands(std::string_view qualified) const
{
    return commands(qualified, Side::Allowed);
}

Result<std::vector<std::string>> PermissionCatalog::denied_commands(std::string_view qualified) const
{
    return commands(qualified, Side::Denied);
}

Result<std::vector<std::string>> PermissionCatalog::commands(std::string_view qualified, Side side) const
{
    std::vector<std::string> commands;
    // Holds the sets now being expanded, outermost first, and starts empty for each query.
    std::vector<std::string> visiting;
    auto [manifest_name, identifier] = split_qualified(qualified);
    KESMOR_TRY(expand(manifest_name, identifier, side, commands, visiting));
    return commands;
}

Result<void> PermissionCatalog::expand(std::string_view manifest_name, std::string_view identifier, Side side,
    std::vector<std::string>& commands, std::vector<std::string>& visiting) const
{
    auto qualified = manifest_name.empty() ? std::string(identifier) : fmt::format("{}:{}", manifest_name, identifier);
    if (auto const* permission = find_permission(qualified)) {
        auto const& names = side == Side::Allowed ? permission->allowed_commands : permission->denied_commands;
        for (auto const& command : names) {
            auto full = full_command_name(manifest_name, command);
            // Overlapping sets can lead to a command twice; the first occurrence keeps its place
            // in the result.
            if (std::find(commands.begin(), commands.end(), full) == commands.end())
                commands.push_back(std::move(full));
        }
        return {};
    }
    auto const* set = find_set(qualified);
    if (!set)
        return Error { fmt::format("Unknown permission {}", qualified) };
    // A set that contains itself, directly or not, adds nothing the second time.
    if (std::find(visiting.begin(), visiting.end(), qualified) != visiting.end())
        return {};
    visiting.push_back(qualified);
    for (auto const& member : set->members) {
        auto [member_manifest, member_identifier] = split_qualified(member);
        // A member without a colon belongs to the manifest of the set that lists it.
        // "core:default" thus leads through "core:window:default" to "allow-scale-factor" of
        // "core:window" and ends as "plugin:window|scale_factor".
        KESMOR_TRY(expand(
            member_manifest.empty() ? manifest_name : member_manifest, member_identifier, side, commands, visiting));
    }
    // Only sets on the current path count as visited: one reached again by another branch is
    // walked again, and its commands are filtered out as repeats.
    visiting.pop_back();
    return {};
}

std::string_view service_name(std::string_view manifest_name)
{
    // Full command names carry the service without "core:", so "core:window" becomes "window";
    // "core" itself lacks the colon and stays as it is.
    if (manifest_name.starts_with(CORE_PREFIX))
        manifest_name.remove_prefix(CORE_PREFIX.size());
    return manifest_name;
}

std::string full_command_name(std::string_view manifest_name, std::string_view command)
{
    return fmt::format("plugin:{}|{}", service_name(manifest_name), command);
}

std::string permission_suffix(std::string_view command)
{
    std::string suffix(command);
    std::replace(suffix.begin(), suffix.end(), '_', '-');
    return suffix;
}

}
