#pragma once

#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string_view>

namespace kesmor::tools {

// Sends a named event with its payload to every window that listens. It only
// queues the event: nothing waits for a page to take it. Fails with the bus's
// text (an invalid name, or no windows yet). Any thread.
using EventEmitter = std::function<Result<void>(std::string_view event, nlohmann::json const& payload)>;

}
