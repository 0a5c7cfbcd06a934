#pragma once

#include "permissions/permission_catalog.h"

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesmor::config {

// A glob pattern over window or web-view labels ("*", "?" and bracketed
// sets), matched against the whole label, case-sensitively. A pattern without
// wildcards matches exactly its own text.
class LabelPattern {
public:
    explicit LabelPattern(std::string pattern);

    bool matches(std::string_view label) const;
    std::string const& text() const { return m_pattern; }

    bool operator==(LabelPattern const& other) const { return m_pattern == other.m_pattern; }

private:
    std::string m_pattern;
    bool m_literal;
};

// Where a call comes from: a page of the application's own origin, or any
// other page.
enum class CallOrigin {
    Local,
    Remote,
};

// What one grant allows for one command. Every grant Kesmor has is for pages
// of its own origin, so there is no remote execution context and no scope.
struct CommandGrant {
    // Tested against the label of the window that holds the calling web view.
    std::vector<LabelPattern> window_patterns;
    // Tested against the label of the calling web view; when one matches, the
    // window patterns are not consulted.
    std::vector<LabelPattern> webview_patterns;

    bool operator==(CommandGrant const&) const = default;
};

// The resolved grants: which full command names ("plugin:store|load") are
// allowed or denied, to whom. Keys are exact, case-sensitive texts. Read-only
// once built; any thread.
class CommandGrants {
public:
    using Table = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

    // Every command that the named permissions and sets of the catalogue allow
    // (or deny) becomes one entry for the given windows. A name that the
    // catalogue does not hold is a fault of the built-in data and throws
    // std::logic_error.
    static CommandGrants resolve(PermissionCatalog const& catalog, std::span<std::string_view const> permissions,
        std::vector<LabelPattern> const& windows);

    // What the windows "search" and "settings" are granted.
    static CommandGrants const& builtin();

    Table const& allowed() const { return m_allowed; }
    Table const& denied() const { return m_denied; }

    // The entries that admit the call, or nothing when it is refused: a denial
    // that matches wins, then the allowed entries whose origin and labels
    // match. Every entry is for local pages, so a remote call matches none.
    std::optional<std::vector<CommandGrant>> match_grants(std::string_view command, std::string_view window_label,
        std::string_view webview_label, CallOrigin origin) const;

private:
    Table m_allowed;
    Table m_denied;
};

// Whether the program was built for debugging: developer tools are reachable
// only then.
enum class BuildKind {
    Debug,
    Release,
};

#ifdef NDEBUG
inline constexpr BuildKind THIS_BUILD = BuildKind::Release;
#else
inline constexpr BuildKind THIS_BUILD = BuildKind::Debug;
#endif

// The text of a call that no grant admits: "Command {} not allowed by ACL".
std::string not_allowed_error(std::string_view command);

// Decides, before anything runs, whether one bridge call may proceed. Keeps
// the catalogue and the grants for the life of the process; read-only, so any
// thread may call it without a lock.
class CommandAuthority {
public:
    CommandAuthority(PermissionCatalog const& catalog, CommandGrants const& grants, BuildKind build);

    // Admission of a call whose page the host has already found to be the
    // main frame of a window's web view:
    // - a call from a page outside the application's origin is refused,
    //   whatever it names ("Command {} not allowed by ACL");
    // - an application command (a name without "plugin:") is admitted;
    // - a host-service command needs a matching grant, else it is refused
    //   with "Command {} not allowed by ACL";
    // - a granted command that Kesmor refuses anyway (see
    //   refused_host_commands) is refused with "Command {} is refused by Kesmor".
    Result<void> admit(std::string_view command, std::string_view window_label, std::string_view webview_label,
        CallOrigin origin) const;

    PermissionCatalog const& catalog() const { return m_catalog; }
    CommandGrants const& grants() const { return m_grants; }

private:
    PermissionCatalog const& m_catalog;
    CommandGrants const& m_grants;
    BuildKind m_build;
};

}
