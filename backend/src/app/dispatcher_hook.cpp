#include "app/hooks.h"

#include "host/application.h"
#include "host/window.h"

namespace kesmor::app {

// Without a command handler every application command is answered
// "Command {} not found".
void install_command_handler(host::AppBuilder&)
{
}

// Until the tray and the global shortcuts exist, nothing could summon the
// spotlight, so it is shown at once.
Result<void> setup_app(host::App& app)
{
    if (auto search = app.window("search")) {
        search->center();
        search->present();
    }
    return {};
}

}
