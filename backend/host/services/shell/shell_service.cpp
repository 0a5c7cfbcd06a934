/*
 * Accepts or refuses an address by its text alone, and hands accepted ones to the platform's
 * opener. A page's command comes in through call_shell_command, which reads its arguments, and
 * goes on to ShellService::open, which runs check_openable_url before the opener sees anything.
 * The refusals of the check share one text, so a caller cannot tell from it which rule failed.
 */
#include "services/shell/shell_service.h"

#include "services/service_arguments.h"

#include "platform/url_opener.h"

#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kesmor::host {
namespace {

constexpr std::string_view NOT_OPENABLE = "Only http, https, mailto and tel addresses can be opened";

std::string lower(std::string_view text)
{
    std::string out(text);
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7f can be.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool is_blank_or_control(unsigned char c)
{
    // Takes in the control bytes and the space up to 0x20, and DEL; bytes from 0x80 up pass, so
    // UTF-8 text is not refused.
    return c <= 0x20 || c == 0x7f;
}

}

Result<void> check_openable_url(std::string_view url)
{
    if (std::any_of(url.begin(), url.end(), is_blank_or_control))
        return Error { std::string(NOT_OPENABLE) };
    auto colon = url.find(':');
    if (colon == std::string_view::npos)
        return Error { std::string(NOT_OPENABLE) };
    auto scheme = lower(url.substr(0, colon));
    auto rest = url.substr(colon + 1);
    if (scheme == "http" || scheme == "https") {
        // An authority with a host: "https:///x" or "https:x" would leave the
        // handler to guess what is meant.
        if (!rest.starts_with("//") || rest.size() == 2 || rest[2] == '/' || rest[2] == '?' || rest[2] == '#')
            return Error { std::string(NOT_OPENABLE) };
        return {};
    }
    if ((scheme == "mailto" || scheme == "tel") && !rest.empty())
        return {};
    return Error { std::string(NOT_OPENABLE) };
}

ShellService::ShellService(platform::UrlOpener& opener)
    : m_opener(opener)
{
}

Result<void> ShellService::open(std::string const& url)
{
    KESMOR_TRY(check_openable_url(url));
    auto opened = m_opener.open(url);
    if (!opened.ok())
        return Error { fmt::format("Failed to open {}: {}", url, opened.error().message) };
    return {};
}

Result<nlohmann::json> call_shell_command(
    ShellService& service, std::string_view command, nlohmann::json const& args, std::string_view)
{
    if (command != "open")
        return Error { arguments::command_not_found("shell", command) };
    auto url = KESMOR_TRY(arguments::required_string(args, command, "path"));
    if (KESMOR_TRY(arguments::optional_string(args, command, "with")))
        return Error { "Addresses open with the desktop's own handler; another program cannot be chosen" };
    KESMOR_TRY(service.open(url));
    return nlohmann::json(nullptr);
}

}
