/*
 * Decides whether a page's call to the back end may run. resolve() expands permission names
 * through the catalogue into two tables keyed by full command name, match_grants() looks a call up
 * in them by origin and labels, and CommandAuthority::admit() puts an origin check in front and
 * the refused commands behind. The tables are filled once and only read afterwards; builtin()
 * keeps the process-wide instance.
 */
#include "permissions/command_grants.h"

#include "permissions/builtin_permissions.h"
#include "permissions/host_commands.h"

#include <algorithm>
#include <fmt/format.h>
#include <fnmatch.h>
#include <stdexcept>

namespace kesmor::config {
namespace {

constexpr std::string_view HOST_SERVICE_PREFIX = "plugin:";

bool any_matches(std::vector<LabelPattern> const& patterns, std::string_view label)
{
    return std::any_of(patterns.begin(), patterns.end(), [&](auto const& p) { return p.matches(label); });
}

// Every grant is for local pages: a remote call matches no entry.
bool admits(CommandGrant const& grant, std::string_view window_label, std::string_view webview_label, CallOrigin origin)
{
    if (origin != CallOrigin::Local)
        return false;
    // Either label is enough. resolve() leaves the web-view patterns empty, and any_of over an
    // empty list is false, so for its grants the window label decides.
    return any_matches(grant.webview_patterns, webview_label) || any_matches(grant.window_patterns, window_label);
}

void add_entries(CommandGrants::Table& table, std::vector<std::string> const& commands, CommandGrant const& grant)
{
    for (auto const& command : commands) {
        auto& entries = table[command];
        // Overlapping permissions can allow the same command again; an equal grant is stored once,
        // so match_grants() returns no duplicates.
        if (std::find(entries.begin(), entries.end(), grant) == entries.end())
            entries.push_back(grant);
    }
}

}

// m_literal must read m_pattern, not the moved-from parameter. This works because m_pattern is
// declared first and members are initialised in declaration order.
LabelPattern::LabelPattern(std::string pattern)
    : m_pattern(std::move(pattern))
    , m_literal(m_pattern.find_first_of("*?[\\") == std::string::npos)
{
}

bool LabelPattern::matches(std::string_view label) const
{
    if (m_literal)
        return label == m_pattern;
    // fnmatch needs a terminated string; labels are short.
    return fnmatch(m_pattern.c_str(), std::string(label).c_str(), 0) == 0;
}

CommandGrants CommandGrants::resolve(PermissionCatalog const& catalog, std::span<std::string_view const> permissions,
    std::vector<LabelPattern> const& windows)
{
    CommandGrants grants;
    CommandGrant grant { windows, {} };
    for (auto permission : permissions) {
        auto allowed = catalog.allowed_commands(permission);
        auto denied = catalog.denied_commands(permission);
        // Checking one result covers both: an expansion fails only on an unknown name, and both
        // sides walk the same names.
        if (!allowed.ok())
            throw std::logic_error(allowed.error().message);
        add_entries(grants.m_allowed, allowed.value(), grant);
        add_entries(grants.m_denied, denied.value(), grant);
    }
    return grants;
}

CommandGrants const& CommandGrants::builtin()
{
    static CommandGrants const grants = resolve(PermissionCatalog::builtin(), window_grant_permissions(),
        { LabelPattern(std::string(SEARCH_WINDOW)), LabelPattern(std::string(SETTINGS_WINDOW)) });
    return grants;
}

std::optional<std::vector<CommandGrant>> CommandGrants::match_grants(
    std::string_view command, std::string_view window_label, std::string_view webview_label, CallOrigin origin) const
{
    // A denial refuses the call from every page of its execution context,
    // whatever the labels; every entry is for local pages.
    if (auto denied = m_denied.find(command);
        denied != m_denied.end() && !denied->second.empty() && origin == CallOrigin::Local)
        return std::nullopt;
    auto allowed = m_allowed.find(command);
    if (allowed == m_allowed.end())
        return std::nullopt;
    std::vector<CommandGrant> kept;
    for (auto const& grant : allowed->second)
        if (admits(grant, window_label, webview_label, origin))
            kept.push_back(grant);
    if (kept.empty())
        return std::nullopt;
    return kept;
}

std::string not_allowed_error(std::string_view command)
{
    return fmt::format("Command {} not allowed by ACL", command);
}

// Stores references, so the catalogue and the grants must outlive this object; the built-in ones
// are statics.
CommandAuthority::CommandAuthority(PermissionCatalog const& catalog, CommandGrants const& grants, BuildKind build)
    : m_catalog(catalog)
    , m_grants(grants)
    , m_build(build)
{
}

Result<void> CommandAuthority::admit(
    std::string_view command, std::string_view window_label, std::string_view webview_label, CallOrigin origin) const
{
    // Only the application's own pages may speak to the back end at all, its
    // own commands included.
    if (origin != CallOrigin::Local)
        return Error { not_allowed_error(command) };
    if (!command.starts_with(HOST_SERVICE_PREFIX))
        return {};
    if (!m_grants.match_grants(command, window_label, webview_label, origin))
        return Error { not_allowed_error(command) };
    // Runs after the grant check, so the message tells the cases apart: with the built-in grants
    // "plugin:shell|spawn" is granted and refused here, while "plugin:process|exit" has already
    // failed above with the ACL text.
    if (is_refused_host_command(command, m_build))
        return Error { refused_command_error(command) };
    return {};
}

}
