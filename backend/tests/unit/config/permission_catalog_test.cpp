/*
 * Checks the built-in permission catalog: its manifests, the rule that ties each permission
 * identifier to one command, and the expansion of qualified identifiers into full command names.
 * The first tests walk the manifests directly and pin their sizes, the later ones go through the
 * lookup calls and compare exact lists, order included. Default sets may name other default sets,
 * which is how core:default reaches commands although its own manifest has none. The last test
 * builds small faulty sources, which must be rejected while the catalog is being built.
 */
#include "permissions/permission_catalog.h"

#include "permissions/builtin_permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace kesmor::config {
namespace {

PermissionCatalog const& catalog()
{
    return PermissionCatalog::builtin();
}

// Reads only the allowed side. As a deny- permission allows nothing, each command is gathered
// once, from its allow- permission, and the size of the result is the number of commands in the
// manifest.
std::vector<std::string> commands_of(PermissionManifest const& manifest)
{
    std::vector<std::string> commands;
    for (auto const& [_, permission] : manifest.permissions)
        for (auto const& command : permission.allowed_commands)
            commands.push_back(command);
    return commands;
}

std::vector<std::string> expand(std::string_view qualified)
{
    auto commands = catalog().allowed_commands(qualified);
    // Not an ASSERT, because a fatal GoogleTest assertion can only be used in a function that
    // returns void. After a failure the empty list below lets the caller go on without reading a
    // missing value.
    EXPECT_TRUE(commands.ok()) << qualified;
    return commands.ok() ? commands.value() : std::vector<std::string> {};
}

TEST(PermissionCatalog, HoldsSeventeenManifestsInByteOrder)
{
    std::vector<std::string> names;
    for (auto const& [name, _] : catalog().manifests())
        names.push_back(name);
    // The names are compared in the order of iteration, so this checks the ordering too: "core"
    // comes before its extensions such as "core:app".
    EXPECT_EQ(names,
        (std::vector<std::string> { "autostart", "core", "core:app", "core:event", "core:image", "core:menu",
            "core:path", "core:resources", "core:tray", "core:webview", "core:window", "global-shortcut",
            "notification", "process", "shell", "store", "updater" }));
    // The start value is a size_t because accumulate sums in the type of that argument. The total
    // of 416 is two permissions for each of the 208 commands counted further down.
    auto permissions = std::accumulate(catalog().manifests().begin(), catalog().manifests().end(), size_t { 0 },
        [](size_t sum, auto const& entry) { return sum + entry.second.permissions.size(); });
    EXPECT_EQ(permissions, 416u);
}

// The expected sizes of one manifest. default_members counts the members as stored, before
// expansion: "core" has no commands, yet its default set has 9 members, each standing for another
// default set.
struct ManifestCase {
    char const* manifest;
    size_t commands;
    size_t default_members;
    friend void PrintTo(ManifestCase const& c, std::ostream* out) { *out << c.manifest; }
};

class ManifestSize : public ::testing::TestWithParam<ManifestCase> { };

TEST_P(ManifestSize, HasTwoPermissionsPerCommandAndItsDefaultSet)
{
    auto const* manifest = catalog().manifest(GetParam().manifest);
    // Fatal, since the pointer is dereferenced from here on and an unknown name gives null.
    ASSERT_NE(manifest, nullptr);
    EXPECT_EQ(commands_of(*manifest).size(), GetParam().commands);
    EXPECT_EQ(manifest->permissions.size(), 2 * GetParam().commands);
    // A default set must be present even if it is empty, as for global-shortcut, which has 5
    // commands and 0 default members.
    ASSERT_TRUE(manifest->default_set.has_value());
    EXPECT_EQ(manifest->default_set->identifier, "default");
    EXPECT_EQ(manifest->default_set->members.size(), GetParam().default_members);
}

INSTANTIATE_TEST_SUITE_P(Manifests, ManifestSize,
    ::testing::Values(ManifestCase { "autostart", 3, 3 }, ManifestCase { "core", 0, 9 },
        ManifestCase { "core:app", 14, 7 }, ManifestCase { "core:event", 4, 4 }, ManifestCase { "core:image", 5, 5 },
        ManifestCase { "core:menu", 22, 22 }, ManifestCase { "core:path", 8, 8 },
        ManifestCase { "core:resources", 1, 1 }, ManifestCase { "core:tray", 11, 11 },
        ManifestCase { "core:webview", 18, 4 }, ManifestCase { "core:window", 76, 26 },
        ManifestCase { "global-shortcut", 5, 0 }, ManifestCase { "notification", 16, 16 },
        ManifestCase { "process", 2, 2 }, ManifestCase { "shell", 5, 1 }, ManifestCase { "store", 14, 14 },
        ManifestCase { "updater", 4, 4 }),
    [](auto const& info) {
        // GoogleTest accepts only letters, digits and underscores in the name of a parameterised
        // test, so "core:app" becomes "core_app" and "global-shortcut" becomes "global_shortcut".
        // The names must still differ after the replacement.
        std::string name = info.param.manifest;
        // The cast is needed because isalnum is undefined for a negative char.
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

TEST(PermissionCatalog, EveryPermissionNamesOneCommandOfItsManifestByTheIdentifierRule)
{
    for (auto const& [name, manifest] : catalog().manifests()) {
        // Starts afresh for each manifest: within one manifest all allow- identifiers must come
        // before the first deny- identifier.
        bool seen_deny = false;
        for (auto const& [identifier, permission] : manifest.permissions) {
            EXPECT_EQ(identifier, permission.identifier);
            bool allow = identifier.starts_with("allow-");
            EXPECT_TRUE(allow || identifier.starts_with("deny-")) << identifier;
            EXPECT_FALSE(allow && seen_deny) << name << ": " << identifier << " after a deny- identifier";
            seen_deny = seen_deny || !allow;
            // The prefix decides which list must hold the single command. The other list must be
            // empty, so a permission never allows and denies at once.
            auto const& own = allow ? permission.allowed_commands : permission.denied_commands;
            auto const& other = allow ? permission.denied_commands : permission.allowed_commands;
            ASSERT_EQ(own.size(), 1u) << name << ":" << identifier;
            EXPECT_TRUE(other.empty()) << name << ":" << identifier;
            // Cuts off "allow-" (6 characters) or "deny-" (5). For "deny-set-focus" the rest is
            // "set-focus", which must equal the suffix derived from the command set_focus.
            EXPECT_EQ(identifier.substr(allow ? 6 : 5), permission_suffix(own.front()));
            // The manifests store bare command names without the service prefix. A hyphen in one
            // would be ambiguous, since underscores become hyphens in identifiers: "set-icon" and
            // "set_icon" would both end up as "set-icon".
            EXPECT_EQ(own.front().find('-'), std::string::npos) << own.front();
        }
    }
    size_t commands = 0;
    for (auto const& [_, manifest] : catalog().manifests())
        commands += commands_of(manifest).size();
    EXPECT_EQ(commands, 208u);
}

struct LookupCase {
    char const* name;
    char const* identifier;
    // Compared as a vector, so the order counts as well as the content.
    std::vector<std::string> allowed;
    friend void PrintTo(LookupCase const& c, std::ostream* out) { *out << c.name; }
};

class Lookup : public ::testing::TestWithParam<LookupCase> { };

// An identifier that is known but allows nothing must succeed with an empty list; expand() reports
// a failure if the lookup itself fails.
TEST_P(Lookup, ResolvesQualifiedIdentifiers)
{
    EXPECT_EQ(expand(GetParam().identifier), GetParam().allowed);
}

// The manifest name may itself contain a colon, as in "core:image:allow-new", and the same
// permission name leads to different commands in different manifests (allow-new in core:image and
// in core:menu). Default sets keep their stored order, so updater gives check, download, install,
// download_and_install and is not sorted.
INSTANTIATE_TEST_SUITE_P(Identifiers, Lookup,
    ::testing::Values(LookupCase { "new_of_image", "core:image:allow-new", { "plugin:image|new" } },
        LookupCase { "new_of_menu", "core:menu:allow-new", { "plugin:menu|new" } },
        LookupCase { "is_enabled_of_autostart", "autostart:allow-is-enabled", { "plugin:autostart|is_enabled" } },
        LookupCase { "set_icon_of_tray", "core:tray:allow-set-icon", { "plugin:tray|set_icon" } },
        LookupCase { "hyphens_for_underscores", "core:tray:allow-set-show-menu-on-left-click",
            { "plugin:tray|set_show_menu_on_left_click" } },
        LookupCase { "nsapp_menu", "core:menu:allow-set-as-windows-menu-for-nsapp",
            { "plugin:menu|set_as_windows_menu_for_nsapp" } },
        LookupCase { "resources_single_pair", "core:resources:default", { "plugin:resources|close" } },
        LookupCase { "deny_allows_nothing", "core:window:deny-set-focus", {} },
        LookupCase { "global_shortcut_default_is_empty", "global-shortcut:default", {} },
        LookupCase { "shell_default_is_open_alone", "shell:default", { "plugin:shell|open" } },
        LookupCase {
            "process_default_adds_exit", "process:default", { "plugin:process|exit", "plugin:process|restart" } },
        LookupCase { "path_default_in_stored_order", "core:path:default",
            { "plugin:path|resolve_directory", "plugin:path|resolve", "plugin:path|normalize", "plugin:path|join",
                "plugin:path|dirname", "plugin:path|extname", "plugin:path|basename", "plugin:path|is_absolute" } },
        LookupCase { "updater_default_in_stored_order", "updater:default",
            { "plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
                "plugin:updater|download_and_install" } }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(PermissionCatalog, DenyPermissionsDenyTheirCommand)
{
    // The same identifier allows nothing in the cases above; its command shows up only when the
    // denied side is asked for.
    auto denied = catalog().denied_commands("core:window:deny-set-focus");
    ASSERT_TRUE(denied.ok());
    EXPECT_EQ(denied.value(), std::vector<std::string> { "plugin:window|set_focus" });
}

TEST(PermissionCatalog, UnknownIdentifiersFindNothing)
{
    // Each identifier fails for its own reason, among them an underscore where the identifier has
    // a hyphen, a missing manifest name, an unknown manifest, an unknown permission and a surplus
    // part at the end.
    for (auto identifier : { "core:window:allow-set_focus", "core:window:allow-fly", "allow-new",
             "core:nothing:default", "store:named", "shell:allow-spawn:extra" }) {
        EXPECT_EQ(catalog().find_permission(identifier), nullptr) << identifier;
        auto expanded = catalog().allowed_commands(identifier);
        // An unknown identifier must be an error and not an empty list, because an empty list is
        // the valid answer for sets such as global-shortcut:default.
        ASSERT_FALSE(expanded.ok()) << identifier;
        EXPECT_EQ(expanded.error().message, std::string("Unknown permission ") + identifier);
    }
}

TEST(PermissionCatalog, CoreDefaultExpandsTheNineCoreDefaultSets)
{
    auto commands = expand("core:default");
    ASSERT_EQ(commands.size(), 88u);
    // Collects runs of neighbouring commands of one service instead of totals. This also proves
    // the order of the nested sets and that each is expanded in one piece: a service that came up
    // again later would start a second run.
    std::vector<std::pair<std::string, size_t>> runs;
    for (auto const& command : commands) {
        auto service = command.substr(7, command.find('|') - 7);
        if (runs.empty() || runs.back().first != service)
            runs.push_back({ service, 0 });
        ++runs.back().second;
    }
    // The counts add up to the 88 commands asserted above.
    EXPECT_EQ(runs,
        (std::vector<std::pair<std::string, size_t>> { { "path", 8 }, { "event", 4 }, { "window", 26 },
            { "webview", 4 }, { "app", 7 }, { "image", 5 }, { "resources", 1 }, { "menu", 22 }, { "tray", 11 } }));
    EXPECT_EQ(commands.front(), "plugin:path|resolve_directory");
    EXPECT_EQ(expand("store:default").front(), "plugin:store|load");
    EXPECT_EQ(expand("store:default").back(), "plugin:store|save");
    auto webview = expand("core:webview:default");
    EXPECT_EQ(webview,
        (std::vector<std::string> { "plugin:webview|get_all_webviews", "plugin:webview|webview_position",
            "plugin:webview|webview_size", "plugin:webview|internal_toggle_devtools" }));
}

// The default set covers 26 of the 76 window commands. Those listed as absent are left out of it,
// so a window that needs one must be granted its own allow- permission.
TEST(PermissionCatalog, WindowDefaultIsTheQueriesAndTheMaximizeToggle)
{
    auto commands = expand("core:window:default");
    ASSERT_EQ(commands.size(), 26u);
    EXPECT_EQ(commands.back(), "plugin:window|internal_toggle_maximize");
    for (auto absent : { "plugin:window|show", "plugin:window|hide", "plugin:window|set_focus",
             "plugin:window|start_dragging", "plugin:window|set_content_protected" })
        EXPECT_EQ(std::find(commands.begin(), commands.end(), absent), commands.end()) << absent;
}

TEST(PermissionCatalog, RefusesFaultyBuiltInData)
{
    // The default set names "sett", which is not among the commands of the manifest.
    std::vector<ManifestSource> typo { { "store", { "get", "set" }, { "get", "sett" } } };
    EXPECT_THROW(PermissionCatalog::build(typo), std::logic_error);
    // The default set is left empty here so that the repeated command is the only thing that can
    // cause the exception.
    std::vector<ManifestSource> twice { { "store", { "get", "get" }, {} } };
    EXPECT_THROW(PermissionCatalog::build(twice), std::logic_error);
}

}
}
