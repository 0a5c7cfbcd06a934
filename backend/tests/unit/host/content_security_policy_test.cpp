/*
 * Checks the text of a policy and how script hashes are added to it for a page, with and without
 * an existing script-src.
 */
#include "host/content_security_policy.h"

#include <gtest/gtest.h>

namespace kesmor::host {
namespace {

TEST(ContentSecurityPolicy, AppendsScriptSourcesToScriptSrcInPlace)
{
    ContentSecurityPolicy policy({ { "default-src", { "'self'" } }, { "script-src", { "'self'" } }, { "object-src", { "'none'" } } });
    std::string_view hashes[] = { "'sha256-a'", "'sha256-b'" };
    EXPECT_EQ(policy.text(), "default-src 'self'; script-src 'self'; object-src 'none'");
    // The hashes follow the sources already there, and the directives keep their order.
    EXPECT_EQ(policy.text_with_script_sources(hashes), "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; object-src 'none'");
}

TEST(ContentSecurityPolicy, AddsScriptSrcWhenThePolicyHasNone)
{
    ContentSecurityPolicy policy(std::vector<ContentSecurityPolicy::Directive> { { "default-src", { "'self'" } } });
    std::string_view hashes[] = { "'sha256-a'" };
    // A new script-src goes at the end and does not take over 'self' from default-src.
    EXPECT_EQ(policy.text_with_script_sources(hashes), "default-src 'self'; script-src 'sha256-a'");
}

}
}
