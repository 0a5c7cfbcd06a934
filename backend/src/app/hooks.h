#pragma once

// Where the parts of the application plug into the start-up. run_app calls
// each once, on the main thread, in the order of the start-up.

#include "platform/result.h"

namespace kesmor::host {
class App;
class AppBuilder;
}

namespace kesmor::config {
struct AppContext;
}

namespace kesmor::app {

// Registers the host services on the builder's router, in this order: the
// settings store, start at login, global shortcuts, notifications, shell,
// process, updater (with the event, window, app and path services they use).
// Defined in host_services_hook.cpp.
void register_host_services(host::AppBuilder& builder);

// Installs the grant check of host-service calls, from the permission data of
// the context. Until it is installed every host-service call is refused.
// Defined in host_services_hook.cpp.
void install_command_grants(host::AppBuilder& builder, config::AppContext const& context);

// Installs the application's command handler (the dispatcher) on the
// builder's router. The managed state is registered by then. Defined in
// dispatcher_hook.cpp.
void install_command_handler(host::AppBuilder& builder);

// The setup hook: runs once on the GTK thread when the loop has started and
// the configured windows exist (tray, shortcuts, the active-window tracker).
// An error ends the start-up. Defined in dispatcher_hook.cpp.
Result<void> setup_app(host::App& app);

// After the loop has stopped, on its thread: stops the active-window
// tracker, releases the tray and the shortcuts, waits for the commands under
// way and releases the command contexts. Defined in dispatcher_hook.cpp.
void stop_app();

}
