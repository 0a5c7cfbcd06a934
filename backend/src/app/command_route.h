#pragma once

namespace kesmor::bridge {
class CommandDispatcher;
}
namespace kesmor::host {
struct Request;
class Reply;
}

namespace kesmor::app {

// Hands one request of a page to the dispatcher, whose answer (from whatever
// thread gives it) then answers the page. Never runs a body here, so the GTK
// thread, which calls it for every application command, never waits on one.
void route_to_dispatcher(bridge::CommandDispatcher& dispatcher, host::Request request, host::Reply reply);

}
