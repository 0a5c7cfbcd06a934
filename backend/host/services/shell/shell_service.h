#pragma once

#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace kesmor::platform {
class UrlOpener;
}

namespace kesmor::host {

// The addresses the shell service opens: http and https addresses with a
// host, and mailto and tel addresses (schemes in any case), with no blank or
// control character. Everything else fails with "Only http, https, mailto
// and tel addresses can be opened".
Result<void> check_openable_url(std::string_view url);

// Opens links of the pages with the desktop's handlers. Any thread.
class ShellService {
public:
    // opener is not owned and must outlive the service.
    explicit ShellService(platform::UrlOpener& opener);

    // Opens url when check_openable_url allows it. Fails with the check's
    // text or "Failed to open {url}: {reason}".
    Result<void> open(std::string const& url);

private:
    platform::UrlOpener& m_opener;
};

// open {path, with?} -> null. Naming a program to open with is refused: the
// desktop's own handler opens every address.
Result<nlohmann::json> call_shell_command(
    ShellService& service, std::string_view command, nlohmann::json const& args, std::string_view window);

}
