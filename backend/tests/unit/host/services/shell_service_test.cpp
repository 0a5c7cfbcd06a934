/*
 * Checks which addresses may be opened and that only those reach the desktop. A table of cases
 * tests the rule itself through check_openable_url. The last test sends shell commands through the
 * service to a fake opener, which keeps a list of what it was asked to open and can be told to
 * fail.
 */
#include "services/shell/shell_service.h"

#include "fake_url_opener.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kesmor::host {
namespace {

struct UrlCase {
    char const* name;
    std::string url;
    bool openable;
    friend void PrintTo(UrlCase const& c, std::ostream* out) { *out << c.name; }
};

class OpenableUrl : public ::testing::TestWithParam<UrlCase> { };

TEST_P(OpenableUrl, OnlyWebMailAndPhoneAddresses)
{
    auto checked = check_openable_url(GetParam().url);
    EXPECT_EQ(checked.ok(), GetParam().openable);
    if (!checked.ok()) {
        // One text covers every refusal, whether the scheme, the host or a blank was the cause.
        EXPECT_EQ(checked.error().message, "Only http, https, mailto and tel addresses can be opened");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenableUrl,
    ::testing::Values(UrlCase { "https", "https://example.com/docs?q=1#top", true },
        UrlCase { "http_with_port", "http://localhost:8080/", true },
        UrlCase { "scheme_in_capitals", "HTTPS://example.com", true },
        UrlCase { "mailto", "mailto:someone@example.com?subject=Hi%20there", true },
        UrlCase { "tel", "tel:+55-11-5555-0100", true }, UrlCase { "file", "file:///etc/passwd", false },
        UrlCase { "javascript", "javascript:alert(1)", false }, UrlCase { "custom_scheme", "steam://run/1", false },
        UrlCase { "app_origin", "app://localhost/settings", false }, UrlCase { "no_scheme", "example.com", false },
        UrlCase { "relative_path", "/home/user/notes.txt", false }, UrlCase { "option_looking", "--help", false },
        UrlCase { "https_without_host", "https:///etc/passwd", false },
        UrlCase { "https_without_slashes", "https:example.com", false }, UrlCase { "https_bare", "https://", false },
        UrlCase { "mailto_empty", "mailto:", false }, UrlCase { "blank_inside", "https://example.com/a b", false },
        UrlCase { "line_break", "https://example.com/\nfile:///etc/passwd", false }, UrlCase { "empty", "", false }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(ShellService, OpensAllowedAddressesAndNothingElse)
{
    platform::FakeUrlOpener opener;
    ShellService service(opener);
    auto open = [&](nlohmann::json const& args) { return call_shell_command(service, "open", args, "search"); };

    ASSERT_TRUE(open({ { "path", "https://example.com" } }).ok());
    EXPECT_FALSE(open({ { "path", "file:///etc/passwd" } }).ok());
    // The address alone would pass; the presence of "with" is what gets the call refused.
    auto with = open({ { "path", "https://example.com" }, { "with", "firefox" } });
    ASSERT_FALSE(with.ok());
    EXPECT_EQ(with.error().message, "Addresses open with the desktop's own handler; another program cannot be chosen");
    // Three calls were made and one address arrived, so both refusals came before the opener was
    // reached.
    EXPECT_EQ(opener.opened, std::vector<std::string> { "https://example.com" });

    // tel:123 passes the address check, so this error can only come from the opener. The service
    // puts the address in front of it.
    opener.failure = Error { "no handler for x-scheme-handler/tel" };
    auto failed = open({ { "path", "tel:123" } });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "Failed to open tel:123: no handler for x-scheme-handler/tel");
    auto spawn = call_shell_command(service, "spawn", nlohmann::json::object(), "search");
    ASSERT_FALSE(spawn.ok());
    EXPECT_EQ(spawn.error().message, "Command plugin:shell|spawn not found");
}

}
}
