/*
 * Checks the built-in grant table and the decisions taken from it. The tests run from the raw
 * table (which commands it allows, and to which window labels), through CommandAuthority, which
 * turns a command, its labels, its origin and the build kind into an admission or an exact
 * rejection, to the split of the granted commands into refused, unsupported and served ones. Most
 * tests read the one built-in table through grants(); the test of denials resolves a small table
 * of its own. The pinned counts depend on each other, so a change to the built-in grants usually
 * has to be followed through several tests here.
 */
#include "permissions/command_grants.h"

#include "permissions/builtin_permissions.h"
#include "permissions/host_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace kesmor::config {
namespace {

CommandGrants const& grants()
{
    return CommandGrants::builtin();
}

TEST(CommandGrants, AllowOneHundredThirtyNineCommandsToBothWindows)
{
    auto const& allowed = grants().allowed();
    // Fatal on a mismatch, because begin() and rbegin() below must not be read from an empty
    // table. The two keys then pin both ends of the sorted order.
    ASSERT_EQ(allowed.size(), 139u);
    EXPECT_EQ(allowed.begin()->first, "plugin:app|bundle_type");
    EXPECT_EQ(allowed.rbegin()->first, "plugin:window|title");
    // One entry that carries both window patterns and no webview patterns.
    CommandGrant expected { { LabelPattern("search"), LabelPattern("settings") }, {} };
    // Comparing the whole vector also fixes the number of entries: a command granted by two
    // separate entries would fail here even if each entry named the right windows.
    for (auto const& [command, entries] : allowed)
        EXPECT_EQ(entries, std::vector<CommandGrant> { expected }) << command;
    EXPECT_TRUE(grants().denied().empty());
}

TEST(CommandGrants, CountServiceByService)
{
    std::map<std::string, size_t> counts;
    // "plugin:" is 7 characters long, so the service is what lies between it and the bar. In
    // "plugin:store|load" the bar is at index 12, and substr(7, 5) gives "store".
    for (auto const& [command, _] : grants().allowed())
        ++counts[command.substr(7, command.find('|') - 7)];
    // Whole maps are compared, so a service that is missing from this list fails the test as well
    // as a wrong count. The counts add up to the 139 of the test above, and both must change
    // together.
    EXPECT_EQ(counts,
        (std::map<std::string, size_t> { { "app", 7 }, { "autostart", 3 }, { "event", 4 }, { "global-shortcut", 3 },
            { "image", 5 }, { "menu", 22 }, { "notification", 16 }, { "path", 8 }, { "process", 1 }, { "resources", 1 },
            { "shell", 2 }, { "store", 14 }, { "tray", 11 }, { "updater", 4 }, { "webview", 4 }, { "window", 34 } }));
    // The counts cannot tell one command from another, so a few are named. Being in the table is
    // not the same as being admitted: shell|spawn is granted here, yet the admission cases below
    // expect it to be refused.
    for (auto command : { "plugin:process|restart", "plugin:shell|spawn", "plugin:window|set_content_protected",
             "plugin:window|start_dragging", "plugin:global-shortcut|register", "plugin:app|shell_version" })
        EXPECT_TRUE(grants().allowed().contains(command)) << command;
    // process|exit belongs to the default set of the process manifest but must not be in this
    // table, so granting process:default as a whole would break this check.
    for (auto command : { "plugin:process|exit", "plugin:window|minimize", "plugin:window|set_title",
             "plugin:global-shortcut|register_all", "plugin:shell|execute", "plugin:webview|print" })
        EXPECT_FALSE(grants().allowed().contains(command)) << command;
}

// One call and its expected outcome. The label in window serves as both the window's and the
// webview's, and refusal is compared word for word, so it also tells which of the two kinds of
// rejection applied.
struct AdmissionCase {
    char const* name;
    std::string command;
    std::string window;
    CallOrigin origin;
    BuildKind build;
    // The exact rejection, or empty when the call is admitted.
    std::string refusal;
    // GoogleTest finds this by argument lookup and prints the case name in a failure instead of
    // the bytes of the struct.
    friend void PrintTo(AdmissionCase const& c, std::ostream* out) { *out << c.name; }
};

class GrantAdmission : public ::testing::TestWithParam<AdmissionCase> { };

TEST_P(GrantAdmission, FollowsOriginGrantAndKesmorsRefusals)
{
    auto const& c = GetParam();
    // A new authority for each case, since the build kind is fixed when it is constructed and the
    // cases differ in it.
    CommandAuthority authority(PermissionCatalog::builtin(), grants(), c.build);
    auto admitted = authority.admit(c.command, c.window, c.window, c.origin);
    if (c.refusal.empty()) {
        // The streamed message is evaluated only when the expectation fails, so error() is not
        // read from an admitted call.
        EXPECT_TRUE(admitted.ok()) << admitted.error().message;
        return;
    }
    ASSERT_FALSE(admitted.ok());
    EXPECT_EQ(admitted.error().message, c.refusal);
}

constexpr auto LOCAL = CallOrigin::Local;
constexpr auto REMOTE = CallOrigin::Remote;
constexpr auto DEBUG = BuildKind::Debug;
constexpr auto RELEASE = BuildKind::Release;

// The cases pin how the rules combine. A local name without the "plugin:" prefix passes even if
// nobody knows the command, while the same call from a remote origin gets the ACL message. A
// "plugin:" name needs a grant matching in exact case, and a granted one may still be refused by
// Kesmor: shell|spawn even in a debug build, the developer tools only in a release build. From the
// window "other" the developer tools get the ACL message even in a debug build, as that window
// holds no grant.
INSTANTIATE_TEST_SUITE_P(Cases, GrantAdmission,
    ::testing::Values(AdmissionCase { "store_load_from_search", "plugin:store|load", "search", LOCAL, RELEASE, "" },
        AdmissionCase { "store_load_from_settings", "plugin:store|load", "settings", LOCAL, RELEASE, "" },
        AdmissionCase { "window_show_from_search", "plugin:window|show", "search", LOCAL, RELEASE, "" },
        AdmissionCase { "event_emit_to_from_settings", "plugin:event|emit_to", "settings", LOCAL, RELEASE, "" },
        AdmissionCase { "store_load_from_a_third_window", "plugin:store|load", "other", LOCAL, RELEASE,
            "Command plugin:store|load not allowed by ACL" },
        AdmissionCase { "label_that_only_starts_like_search", "plugin:store|load", "search2", LOCAL, RELEASE,
            "Command plugin:store|load not allowed by ACL" },
        AdmissionCase { "minimize_granted_to_neither", "plugin:window|minimize", "search", LOCAL, RELEASE,
            "Command plugin:window|minimize not allowed by ACL" },
        AdmissionCase { "set_title_granted_to_neither", "plugin:window|set_title", "settings", LOCAL, RELEASE,
            "Command plugin:window|set_title not allowed by ACL" },
        AdmissionCase { "process_exit_granted_to_neither", "plugin:process|exit", "search", LOCAL, RELEASE,
            "Command plugin:process|exit not allowed by ACL" },
        AdmissionCase { "service_in_another_case", "plugin:Store|load", "search", LOCAL, RELEASE,
            "Command plugin:Store|load not allowed by ACL" },
        AdmissionCase { "command_in_another_case", "plugin:store|Load", "search", LOCAL, RELEASE,
            "Command plugin:store|Load not allowed by ACL" },
        AdmissionCase {
            "name_without_bar", "plugin:store", "search", LOCAL, RELEASE, "Command plugin:store not allowed by ACL" },
        AdmissionCase { "bare_prefix", "plugin:", "search", LOCAL, RELEASE, "Command plugin: not allowed by ACL" },
        AdmissionCase { "unknown_service", "plugin:fs|read_file", "search", LOCAL, RELEASE,
            "Command plugin:fs|read_file not allowed by ACL" },
        AdmissionCase { "application_command_needs_no_grant", "get_os_info", "search", LOCAL, RELEASE, "" },
        AdmissionCase { "unknown_application_command_passes", "no_such_command", "settings", LOCAL, RELEASE, "" },
        AdmissionCase { "host_service_from_another_origin", "plugin:store|load", "search", REMOTE, RELEASE,
            "Command plugin:store|load not allowed by ACL" },
        AdmissionCase { "application_command_from_another_origin", "get_os_info", "search", REMOTE, RELEASE,
            "Command get_os_info not allowed by ACL" },
        AdmissionCase { "spawn_although_granted", "plugin:shell|spawn", "settings", LOCAL, DEBUG,
            "Command plugin:shell|spawn is refused by Kesmor" },
        AdmissionCase { "window_create_although_granted", "plugin:window|create", "search", LOCAL, DEBUG,
            "Command plugin:window|create is refused by Kesmor" },
        AdmissionCase { "updater_download", "plugin:updater|download", "search", LOCAL, RELEASE,
            "Command plugin:updater|download is refused by Kesmor" },
        AdmissionCase { "updater_install", "plugin:updater|install", "search", LOCAL, RELEASE,
            "Command plugin:updater|install is refused by Kesmor" },
        AdmissionCase { "updater_download_and_install", "plugin:updater|download_and_install", "settings", LOCAL,
            RELEASE, "Command plugin:updater|download_and_install is refused by Kesmor" },
        AdmissionCase { "updater_check", "plugin:updater|check", "search", LOCAL, RELEASE, "" },
        AdmissionCase { "devtools_in_a_release_build", "plugin:webview|internal_toggle_devtools", "search", LOCAL,
            RELEASE, "Command plugin:webview|internal_toggle_devtools is refused by Kesmor" },
        AdmissionCase {
            "devtools_in_a_debug_build", "plugin:webview|internal_toggle_devtools", "search", LOCAL, DEBUG, "" },
        AdmissionCase { "devtools_from_another_window", "plugin:webview|internal_toggle_devtools", "other", LOCAL,
            DEBUG, "Command plugin:webview|internal_toggle_devtools not allowed by ACL" }),
    [](auto const& info) { return std::string(info.param.name); });

// A match hands back the entries that admitted the call, and no match is an empty optional rather
// than an empty list. The same command and labels find nothing once the origin is remote.
TEST(CommandGrants, MatchGrantsCopiesTheAdmittingEntries)
{
    auto matched = grants().match_grants("plugin:store|load", "settings", "settings", CallOrigin::Local);
    ASSERT_TRUE(matched.has_value());
    ASSERT_EQ(matched->size(), 1u);
    EXPECT_TRUE(matched->front().webview_patterns.empty());
    EXPECT_FALSE(grants().match_grants("plugin:store|load", "settings", "settings", CallOrigin::Remote).has_value());
}

TEST(CommandGrants, WebviewPatternsAdmitBeforeWindowPatternsAndDenialsWin)
{
    // A source holds the manifest name, its commands and the members of its default set. Here
    // store:default allows both get and set.
    std::vector<ManifestSource> sources { { "store", { "get", "set" }, { "get", "set" } } };
    auto catalog = PermissionCatalog::build(sources);
    std::string_view permissions[] = { "store:default", "store:deny-set" };
    // The patterns given here apply to the permissions listed, so "main" is allowed get and set by
    // the default set and denied set by store:deny-set.
    auto table = CommandGrants::resolve(catalog, permissions, { LabelPattern("main") });
    // The window label "main" is enough to admit the call although the webview label "inner"
    // matches nothing. With the window label "side" neither label matches, and the call finds no
    // grant.
    EXPECT_TRUE(table.match_grants("plugin:store|get", "main", "inner", CallOrigin::Local).has_value());
    EXPECT_FALSE(table.match_grants("plugin:store|get", "side", "inner", CallOrigin::Local).has_value());
    // set is both allowed and denied for "main", and the denial wins whatever the allowing entry
    // says.
    EXPECT_FALSE(table.match_grants("plugin:store|set", "main", "main", CallOrigin::Local).has_value());
}

struct PatternCase {
    char const* pattern;
    char const* label;
    bool matches;
};

// The pattern must cover the whole label and is case-sensitive, so "search" does not match
// "searches" or "Search". A star may stand for nothing ("set*" matches "set", "*" matches the
// empty label), while a question mark needs exactly one character, so "s?arch" does not match
// "sarch".
TEST(LabelPattern, MatchesWholeLabelsWithGlobWildcards)
{
    for (auto const& c : std::vector<PatternCase> { { "search", "search", true }, { "search", "Search", false },
             { "search", "searches", false }, { "set*", "settings", true }, { "set*", "set", true },
             { "s?arch", "search", true }, { "s?arch", "sarch", false }, { "[sw]in", "win", true },
             { "[sw]in", "pin", false }, { "*", "", true } })
        EXPECT_EQ(LabelPattern(c.pattern).matches(c.label), c.matches) << c.pattern << " / " << c.label;
}

TEST(HostCommands, SplitEveryGrantedCommandIntoRefusedUnsupportedAndServed)
{
    std::set<std::string> granted;
    for (auto const& [command, _] : grants().allowed())
        granted.insert(command);
    auto refused = refused_host_commands();
    auto unsupported = unsupported_host_commands();
    // The unsupported list has to stay sorted, so a new entry goes in its place and not at the
    // end. No such order is checked for the refused list.
    EXPECT_TRUE(std::is_sorted(unsupported.begin(), unsupported.end()));
    for (auto command : refused)
        EXPECT_TRUE(granted.contains(std::string(command))) << command;
    for (auto command : unsupported) {
        EXPECT_TRUE(granted.contains(std::string(command))) << command;
        // Asked for the release build, which also refuses the developer tools, so an unsupported
        // command may not be one that is refused in that build either.
        EXPECT_FALSE(is_refused_host_command(command, BuildKind::Release)) << command;
    }
    EXPECT_TRUE(granted.contains(std::string(DEVELOPER_TOOLS_COMMAND)));
    auto served = served_host_commands(grants(), BuildKind::Debug);
    // The three groups must account for every granted command exactly: a command granted but put
    // in no group, or counted in two, upsets the sum.
    EXPECT_EQ(refused.size() + unsupported.size() + served.size(), granted.size());
    // The developer tools command makes the difference of one: it is served in a debug build and
    // refused in a release build.
    EXPECT_EQ(served_host_commands(grants(), BuildKind::Release).size(), served.size() - 1);
    for (auto command : { "plugin:store|load", "plugin:store|get_store", "plugin:resources|close",
             "plugin:event|emit_to", "plugin:autostart|is_enabled", "plugin:notification|notify", "plugin:shell|open",
             "plugin:window|set_content_protected", "plugin:updater|check", "plugin:process|restart",
             "plugin:path|resolve_directory", "plugin:app|version" })
        EXPECT_NE(std::find(served.begin(), served.end(), command), served.end()) << command;
    // Unsupported commands have a wording of their own, distinct from the ACL message and from the
    // refusal by Kesmor.
    EXPECT_EQ(unsupported_command_error("plugin:tray|new"), "Command plugin:tray|new is not supported by Kesmor");
}

}
}
