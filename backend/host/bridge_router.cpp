/*
 * Decides which handler answers a bridge request, and whether one may. Requests from outside the
 * local app windows are refused first. A "plugin:" command must then parse, pass the grant check
 * and name a registered service, while other commands go to the single command handler. Exceptions
 * from the grant check and the handlers become rejections, so they do not leave route.
 */
#include "host/bridge_router.h"

#include "host/panic.h"

#include <fmt/format.h>

namespace kesmor::host {
namespace {

constexpr std::string_view SERVICE_PREFIX = "plugin:";

std::string text_for(char const* pattern, std::string_view command)
{
    return fmt::format(fmt::runtime(pattern), command);
}

// Runs a handler; what it throws is reported and answers the request.
template<typename Handler, typename Message>
void run_guarded(Handler const& handler, Message message, Reply reply, std::string const& name)
{
    // Taken before the reply is moved away. If the handler throws, the reply may be destroyed
    // while unwinding, and the watch can still answer; it does nothing when an answer was already
    // given.
    ReplyWatch watch(reply);
    try {
        handler(std::move(message), std::move(reply));
    } catch (...) {
        report_panic(internal_error_text(name));
        watch.reject_if_unanswered(internal_error_text(name));
    }
}

}

bool is_app_window(std::string_view label)
{
    return label == "search" || label == "settings";
}

std::optional<ServiceName> parse_service_name(std::string_view command)
{
    if (!command.starts_with(SERVICE_PREFIX))
        return std::nullopt;
    command.remove_prefix(SERVICE_PREFIX.size());
    auto bar = command.find('|');
    if (bar == std::string_view::npos)
        return std::nullopt;
    // "plugin:window|set_focus" gives "window" and "set_focus". Both are views into the caller's
    // text, which must outlive them.
    ServiceName name { command.substr(0, bar), command.substr(bar + 1) };
    if (name.service.empty() || name.command.empty() || name.command.find('|') != std::string_view::npos)
        return std::nullopt;
    return name;
}

Result<void> BridgeRouter::add_service(std::string name, ServiceHandler handler)
{
    if (name.empty() || name.find('|') != std::string::npos)
        return Error { fmt::format("invalid service name `{}`", name) };
    // A duplicate name leaves the first handler in place.
    if (!m_services.emplace(name, std::move(handler)).second)
        return Error { fmt::format("the service `{}` is registered already", name) };
    return {};
}

bool BridgeRouter::has_service(std::string_view name) const
{
    return m_services.find(name) != m_services.end();
}

void BridgeRouter::set_grant_check(GrantCheck check)
{
    m_grant_check = std::move(check);
}

void BridgeRouter::set_command_handler(CommandHandler handler)
{
    m_command_handler = std::move(handler);
}

void BridgeRouter::route(Request request, Reply reply) const
{
    auto const& name = request.command;
    if (!request.caller.local || !is_app_window(request.caller.window)) {
        reply.reject(text_for(REFUSED, name));
        return;
    }

    if (name.starts_with(SERVICE_PREFIX)) {
        auto parsed = parse_service_name(name);
        // With no grant check installed, service commands are refused rather than let through.
        if (!parsed || !m_grant_check) {
            reply.reject(text_for(REFUSED, name));
            return;
        }
        Result<void> granted = Error { "" };
        try {
            granted = m_grant_check(name, request.caller);
        } catch (...) {
            report_panic(internal_error_text(name));
            reply.reject(internal_error_text(name));
            return;
        }
        // Tested before the service lookup, so a caller without the grant gets the check's message
        // even when no such service exists.
        if (!granted.ok()) {
            reply.reject(granted.error().message);
            return;
        }
        auto service = m_services.find(parsed->service);
        if (service == m_services.end()) {
            reply.reject(text_for(NOT_FOUND, name));
            return;
        }
        // Only the arguments and the caller are moved out; name still refers to the request's
        // command, which is used below.
        ServiceCall call { std::string(parsed->service), std::string(parsed->command), std::move(request.args),
            std::move(request.caller) };
        run_guarded(service->second, std::move(call), std::move(reply), name);
        return;
    }

    if (!m_command_handler) {
        reply.reject(text_for(NOT_FOUND, name));
        return;
    }
    // Copied because the whole request is moved into the handler, and the name is needed if that
    // throws.
    std::string command = name;
    run_guarded(m_command_handler, std::move(request), std::move(reply), command);
}

}
