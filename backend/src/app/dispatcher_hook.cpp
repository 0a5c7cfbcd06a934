#include "app/hooks.h"

#include "app/app_services.h"
#include "host/application.h"
#include "host/bridge.h"

#include <fmt/format.h>

#include <memory>

namespace kesmor::app {

namespace {

// The one set of services of the process, between install_command_handler and
// stop_app. Main thread (the GTK thread) only.
std::unique_ptr<AppServices> s_services;

}

void install_command_handler(host::AppBuilder& builder)
{
    s_services = std::make_unique<AppServices>(builder.states());
    builder.router().set_command_handler([](host::Request request, host::Reply reply) {
        if (!s_services) {
            // Only after stop_app, when no page is served any more.
            reply.reject(fmt::format(host::BridgeRouter::NOT_FOUND, request.command));
            return;
        }
        s_services->route(std::move(request), std::move(reply));
    });
}

Result<void> setup_app(host::App& app)
{
    if (!s_services)
        return Error { "the command handler is not installed" };
    return s_services->setup(app);
}

void stop_app()
{
    s_services.reset();
}

}
