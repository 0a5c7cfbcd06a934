#pragma once

#include "host/host_services.h"
#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace kesmor::host {

class App;

// The "webview" service: internal_toggle_devtools {} opens the web inspector
// of the caller's web view, or closes it when it is open -> null. Fails with
// "Developer tools are not available in this build" when they are refused.
// GTK thread.
Result<nlohmann::json> call_webview_command(
    App const& app, DeveloperTools tools, std::string_view command, std::string_view window);

}
