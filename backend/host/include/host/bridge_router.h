#pragma once

#include "host/bridge.h"
#include "platform/result.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kesmor::host {

// One admitted host-service call: "plugin:<service>|<command>" split in two.
struct ServiceCall {
    std::string service;
    std::string command;
    nlohmann::json args = nlohmann::json::object();
    Caller caller;
};

// A host service ("store", "window", "event", ...): answers each call of its
// commands through the reply, like a CommandHandler. Called on the GTK thread.
using ServiceHandler = std::function<void(ServiceCall call, Reply reply)>;

// The grant check of host-service calls: given the full command name as
// invoked and the caller, success admits the call, an error refuses it with
// the error's text. Runs on the GTK thread; it must not block.
using GrantCheck = std::function<Result<void>(std::string_view command, Caller const& caller)>;

// Admits every bridge message and routes it. GTK thread, except where said.
//
// Admission, in this order; a refusal answers "Command {} not allowed by ACL"
// with the name as invoked, and nothing runs:
//   1. The caller must be a page at the app origin in the window "search" or
//      "settings" (the host delivers messages of main frames only).
//   2. Names beginning "plugin:" must read "plugin:<service>|<command>", and
//      pass the grant check. Until a grant check is installed, every
//      host-service call is refused.
// Then a host-service call goes to its service ("Command {} not found" when
// none is registered under that name), and every other name to the command
// handler ("Command {} not found" until one is installed).
//
// A handler that throws is reported with a "[PANIC] " line and its request is
// rejected with "internal error in command {name}: {what}"; the loop goes on.
class BridgeRouter {
public:
    static constexpr char const* REFUSED = "Command {} not allowed by ACL";
    static constexpr char const* NOT_FOUND = "Command {} not found";

    // Adds a service; the name is the text between "plugin:" and "|". An error
    // when the name is taken or empty.
    Result<void> add_service(std::string name, ServiceHandler handler);
    bool has_service(std::string_view name) const;

    void set_grant_check(GrantCheck check);
    void set_command_handler(CommandHandler handler);

    // Admits and routes one request.
    void route(Request request, Reply reply) const;

private:
    std::map<std::string, ServiceHandler, std::less<>> m_services;
    GrantCheck m_grant_check;
    CommandHandler m_command_handler;
};

// The labels of the windows whose pages may use the bridge.
bool is_app_window(std::string_view label);

// "plugin:store|load" -> {"store", "load"}; nothing for a name that is not of
// that form (no "plugin:" prefix, no "|", an empty part, a second "|").
struct ServiceName {
    std::string_view service;
    std::string_view command;
};
std::optional<ServiceName> parse_service_name(std::string_view command);

}
