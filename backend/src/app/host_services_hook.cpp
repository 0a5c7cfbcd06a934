#include "app/hooks.h"

#include "app_context.h"
#include "host/application.h"

namespace kesmor::app {

// No host service is built yet, so none is registered, and without a grant
// check every host-service call is refused.
void register_host_services(host::AppBuilder&)
{
}

void install_command_grants(host::AppBuilder&, config::AppContext const&)
{
}

}
