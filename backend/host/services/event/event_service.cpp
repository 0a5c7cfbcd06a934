/*
 * Translates the four event commands of a page into calls on the event bus. Required arguments are
 * read before the bus is called, so a call with one missing changes nothing there. The function
 * keeps no state of its own: who listens to what is the bus's business, and success is answered
 * with JSON null.
 */
#include "services/event/event_service.h"

#include "services/service_arguments.h"

#include "host/event_bus.h"

#include <nlohmann/json.hpp>

namespace kesmor::host {
namespace {

using nlohmann::json;

// A missing payload and an explicit null look the same to listeners. Arguments that are not a JSON
// object also give null, since find then returns end().
json payload_of(json const& args)
{
    auto found = args.find("payload");
    return found == args.end() ? json(nullptr) : *found;
}

}

Result<json> call_event_command(EventBus& events, std::string_view command, json const& args, std::string_view window)
{
    if (command == "listen") {
        auto event = KESMOR_TRY(arguments::required_string(args, command, "event"));
        // The window is the caller's label, not an argument, so a page cannot subscribe another
        // window.
        KESMOR_TRY(events.listen(window, event));
        return json(nullptr);
    }
    if (command == "unlisten") {
        auto event = KESMOR_TRY(arguments::required_string(args, command, "event"));
        events.unlisten(window, event);
        return json(nullptr);
    }
    if (command == "emit") {
        auto event = KESMOR_TRY(arguments::required_string(args, command, "event"));
        KESMOR_TRY(events.emit(event, payload_of(args)));
        return json(nullptr);
    }
    if (command == "emit_to") {
        // The target is read first, so when both are missing the error names the target.
        auto target = KESMOR_TRY(arguments::required_string(args, command, "target"));
        auto event = KESMOR_TRY(arguments::required_string(args, command, "event"));
        KESMOR_TRY(events.emit_to(target, event, payload_of(args)));
        return json(nullptr);
    }
    return Error { arguments::command_not_found("event", command) };
}

}
