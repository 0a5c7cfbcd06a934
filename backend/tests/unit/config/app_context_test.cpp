/*
 * Pins down the settings the application is built with: its identity, its window, the updater, the
 * content policy and the command authority, along with the version texts that are accepted. Most
 * of it is read from the context that generate_context() makes of the packaged assets; the policy
 * test uses built_in_config() alone. The expected values are written out here, so a deliberate
 * change of a setting needs the same change in these tests.
 */
#include "app_context.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kesmor::config {
namespace {

TEST(AppContext, HoldsTheConfiguredIdentityAndWindow)
{
    auto context = generate_context(packaged_assets());
    // Must stop the test on failure, because the lines below read the value inside the result.
    ASSERT_TRUE(context.ok()) << context.error().message;
    auto const& config = context->config;
    EXPECT_EQ(config.product_name, "Kesmor");
    EXPECT_EQ(config.identifier, "com.kesmor.desktop");
    EXPECT_EQ(context->package.version.major, 0);
    EXPECT_EQ(context->package.version.minor, 1);
    EXPECT_EQ(context->package.version.patch, 0);
    EXPECT_EQ(context->package.description, "Kesmor Desktop");
    EXPECT_EQ(context->default_window_icon.size(), 4096u);

    ASSERT_EQ(config.windows.size(), 1u);
    auto const& search = config.windows[0];
    EXPECT_EQ(search.label, "search");
    EXPECT_EQ(search.page, "index.html");
    EXPECT_EQ(search.title, "");
    EXPECT_EQ(search.width, 720);
    EXPECT_EQ(search.height, 700);
    // The flags are checked together, so a failure says that one of them is off but not which.
    EXPECT_TRUE(search.center && search.transparent && search.skip_taskbar && search.content_protected && search.focusable);
    // Passes only if all three are false, as a single true one makes the whole expression true.
    EXPECT_FALSE(search.visible || search.resizable || search.decorations);
    EXPECT_EQ(search.background_color, (std::array<std::uint8_t, 4> { 0, 0, 0, 0 }));

    ASSERT_TRUE(config.updater.has_value());
    ASSERT_EQ(config.updater->endpoints.size(), 1u);
    // Only the scheme and the file name at the end are fixed; the host in between is left open.
    EXPECT_TRUE(config.updater->endpoints[0].starts_with("https://"));
    EXPECT_TRUE(config.updater->endpoints[0].ends_with("/latest.json"));
    // No release signing key ships: its maker adds the public half of their own.
    EXPECT_EQ(config.updater->pubkey, "");
    // The list is compared as a whole, so the order of the icons counts too.
    EXPECT_EQ(config.bundle_icons, (std::vector<std::string> { "icons/32x32.png", "icons/128x128.png",
                                       "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico" }));
}

TEST(AppContext, ThePolicyKeepsItsDirectivesAndGeneratedConnectSources)
{
    auto const config = built_in_config();
    auto const& directives = config.policy.directives();
    std::vector<std::string> names;
    for (auto const& d : directives)
        names.push_back(d.name);
    // The order is checked as well as the names, and the lookup of directives[1] below relies on
    // connect-src being second.
    EXPECT_EQ(names, (std::vector<std::string> { "default-src", "connect-src", "img-src", "style-src", "script-src",
                         "worker-src", "frame-src", "object-src" }));
    auto const& connect = directives[1].sources;
    // Each of these must be present, in whatever order, and further sources are allowed.
    for (std::string source : { "'self'", "https://api.groq.com", "https://api.openai.com", "https://generativelanguage.googleapis.com",
             "https://api.anthropic.com", "http://localhost:*", "http://127.0.0.1:*", "ws://localhost:*" })
        EXPECT_NE(std::find(connect.begin(), connect.end(), source), connect.end()) << source;
    for (auto const& source : connect)
        EXPECT_FALSE(source.starts_with("$")) << source;
    // The 33 characters end just after the quote that opens the first connect source, so the list
    // behind it can change without breaking this check.
    EXPECT_EQ(config.policy.text().substr(0, 33), "default-src 'self'; connect-src '");
    EXPECT_NE(config.policy.text().find("img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; script-src 'self'"),
        std::string::npos);
}

TEST(AppContext, CarriesTheAuthorityOfTheBuiltInCatalogueAndGrants)
{
    auto context = generate_context(packaged_assets());
    ASSERT_TRUE(context.ok()) << context.error().message;
    auto const& authority = context->command_authority;
    ASSERT_TRUE(authority);
    // Compares addresses: the authority must use the built-in objects themselves, not copies with
    // equal content.
    EXPECT_EQ(&authority->catalog(), &PermissionCatalog::builtin());
    EXPECT_EQ(&authority->grants(), &CommandGrants::builtin());
    // The same command is admitted for settings and refused for other, so the grant depends on who
    // asks and not on the command alone.
    EXPECT_TRUE(authority->admit("plugin:store|load", "settings", "settings", CallOrigin::Local).ok());
    auto refused = authority->admit("plugin:store|load", "other", "other", CallOrigin::Local);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "Command plugin:store|load not allowed by ACL");
}

struct VersionCase {
    std::string_view name;
    std::string text;
    bool valid;
    friend void PrintTo(VersionCase const& c, std::ostream* out) { *out << c.name; }
};

class Version : public ::testing::TestWithParam<VersionCase> {};

// Looks only at whether the text is accepted, not at the numbers read from it.
TEST_P(Version, ParsesSemanticVersionsOnly)
{
    EXPECT_EQ(parse_semantic_version(GetParam().text).has_value(), GetParam().valid);
}

// The refused texts each break one rule: a missing third number, a leading zero, a dash with
// nothing after it, and a letter directly behind the last number.
INSTANTIATE_TEST_SUITE_P(Cases, Version, ::testing::Values(
    VersionCase { "plain", "0.1.0", true },
    VersionCase { "pre_and_build", "1.2.3-beta.1+abc", true },
    VersionCase { "two_parts", "1.2", false },
    VersionCase { "leading_zero", "01.2.3", false },
    VersionCase { "empty_pre", "1.2.3-", false },
    VersionCase { "trailing", "1.2.3x", false }),
    [](auto const& info) { return std::string(info.param.name); });

}
}
