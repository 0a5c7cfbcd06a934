#include "app/command_route.h"

#include "bridge/command_dispatcher.h"
#include "host/bridge.h"

#include <memory>

namespace kesmor::app {

void route_to_dispatcher(bridge::CommandDispatcher& dispatcher, host::Request request, host::Reply reply)
{
    // The dispatcher's reply is copyable function state; the host's is
    // move-only, so it is shared by the one answer function.
    auto page = std::make_shared<host::Reply>(std::move(reply));
    bridge::Reply answer([page](Result<nlohmann::json> result) {
        if (result.ok())
            page->resolve(std::move(result).value());
        else
            page->reject(result.error().message);
    });
    dispatcher.dispatch_command(
        { std::move(request.command), std::move(request.args), std::move(request.caller.window), std::move(answer) });
}

}
