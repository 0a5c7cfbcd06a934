#pragma once

#include "host/host_services.h"
#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace kesmor::host {

// name, version, identifier, shell_version {} -> text. Any thread.
Result<nlohmann::json> call_app_command(AppFacts const& facts, std::string_view command);

}
