/*
 * Opens or closes the web inspector of the calling window. The command name, the permission in
 * tools and the window are checked in that order, before any WebKit call.
 */
#include "services/webview/webview_service.h"

#include "services/service_arguments.h"

#include "host/application.h"
#include "host/gtk_thread.h"
#include "host/window.h"
#include "window_impl.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cassert>

namespace kesmor::host {

Result<nlohmann::json> call_webview_command(
    App const& app, DeveloperTools tools, std::string_view command, std::string_view window)
{
    assert(on_gtk_thread());
    if (command != "internal_toggle_devtools")
        return Error { arguments::command_not_found("webview", command) };
    if (tools != DeveloperTools::Allowed)
        return Error { "Developer tools are not available in this build" };
    auto target = app.window(window);
    if (!target || !target->impl().view)
        return Error { fmt::format("There is no window labelled {}", window) };
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(target->impl().view);
    // The inspector has a web view of its own only while it is open, so this tells which way to
    // toggle.
    if (webkit_web_inspector_get_web_view(inspector))
        webkit_web_inspector_close(inspector);
    else
        webkit_web_inspector_show(inspector);
    return nlohmann::json(nullptr);
}

}
