#pragma once

#include "platform/result.h"

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesmor::config {

// One permission of a manifest: the commands it allows and the commands it
// denies, by their bare names ("set_focus").
struct Permission {
    std::string identifier;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
};

// A named group of permissions. Members are identifiers of permissions or sets
// of the same manifest written bare ("allow-enable"), or of another manifest
// qualified by its name and a colon ("core:path:default"). Members keep the
// order in which they were written.
struct PermissionSet {
    std::string identifier;
    std::vector<std::string> members;
};

// Everything a grant may name for one host service.
struct PermissionManifest {
    std::string name;
    std::optional<PermissionSet> default_set;
    // Keyed and iterated by identifier in byte order, so every "allow-"
    // identifier comes before every "deny-" identifier.
    std::map<std::string, Permission, std::less<>> permissions;
};

// What one manifest is made of: its commands, and the members of its default
// set. The permissions follow from the commands: each command gets exactly an
// "allow-" and a "deny-" permission of its own.
struct ManifestSource {
    std::string_view name;
    std::vector<std::string_view> commands;
    // Bare command names, each standing for that command's "allow-"
    // permission, or qualified set identifiers (they hold a colon).
    std::vector<std::string_view> default_members;
};

// The permissions that can be granted for the host services that the web tier
// invokes through the bridge. Built once at start-up and read-only afterwards;
// any thread may read it.
class PermissionCatalog {
public:
    // Builds the catalogue from its manifests. A source that names a command
    // twice, or lists a default member that is not one of its commands, is a
    // fault of the built-in data and throws std::logic_error.
    static PermissionCatalog build(std::span<ManifestSource const> sources);

    // The catalogue of every host service Kesmor's windows can address.
    static PermissionCatalog const& builtin();

    // Keyed by manifest name in byte order ("core" before "core:app").
    std::map<std::string, PermissionManifest, std::less<>> const& manifests() const { return m_manifests; }

    PermissionManifest const* manifest(std::string_view name) const;

    // A qualified identifier ("core:window:allow-set-focus") splits into the
    // manifest name and the identifier at its last colon.
    Permission const* find_permission(std::string_view qualified) const;
    PermissionSet const* find_set(std::string_view qualified) const;

    // The full command names ("plugin:window|set_focus") that a permission or
    // set allows, or denies, in the order of expansion and without repeats.
    // Sets are expanded member by member, qualified members in their own
    // manifest. Fails with "Unknown permission {}" for an identifier that names
    // neither a permission nor a set.
    Result<std::vector<std::string>> allowed_commands(std::string_view qualified) const;
    Result<std::vector<std::string>> denied_commands(std::string_view qualified) const;

private:
    enum class Side {
        Allowed,
        Denied,
    };
    Result<std::vector<std::string>> commands(std::string_view qualified, Side side) const;
    Result<void> expand(std::string_view manifest, std::string_view identifier, Side side,
        std::vector<std::string>& commands, std::vector<std::string>& visiting) const;

    std::map<std::string, PermissionManifest, std::less<>> m_manifests;
};

// The name under which the bridge addresses a manifest's service: "window" for
// "core:window", the plugin's own name ("store") otherwise.
std::string_view service_name(std::string_view manifest_name);

// "plugin:" + service + "|" + command.
std::string full_command_name(std::string_view manifest_name, std::string_view command);

// The identifier suffix of a command's permissions: every "_" becomes "-".
std::string permission_suffix(std::string_view command);

}
