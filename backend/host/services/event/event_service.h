#pragma once

#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace kesmor::host {

class EventBus;

// Answers one command of the "event" service for the page of window (the
// caller's own window: a page listens for itself alone):
//   listen {event}                   -> null; the page receives event
//   unlisten {event}                 -> null
//   emit {event, payload?}           -> null; to every listening page
//   emit_to {target, event, payload?} -> null; to the page of the window
//                                        labelled target, if it listens
// A missing payload is null. Fails with the bus's text for an invalid event
// name. Any thread.
Result<nlohmann::json> call_event_command(
    EventBus& events, std::string_view command, nlohmann::json const& args, std::string_view window);

}
