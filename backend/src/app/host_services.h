#pragma once

#include "host/host_services.h"

#include <optional>
#include <string>
#include <string_view>

namespace kesmor::host {
class AppBuilder;
}

namespace kesmor::app {

// The host services' parts on this system: the XDG folders, libnotify under
// the product's name, the desktop's URL handlers, the program's name,
// version and identifier from the built-in configuration, and the update
// check of its update source. Developer tools are allowed in debug builds
// only.
host::HostServiceParts system_host_service_parts();

// "Command {} is not supported by Kesmor" for a granted command that Kesmor
// has no use for; nothing for every other name.
std::optional<std::string> unsupported_host_command(std::string_view command);

// Registers the host services made of parts (their unsupported answer is
// set here), and hands their notifier to the managed state as
// platform::Notifier, so the application's own notifications share it.
void register_host_services(host::AppBuilder& builder, host::HostServiceParts parts);

}
