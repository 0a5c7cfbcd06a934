/*
 * Answers the notification commands of the pages: the two permission questions get fixed answers,
 * while a notify is read from its JSON, packed into a toast and passed through the service to the
 * borrowed notifier.
 */
#include "services/notification/notification_service.h"

#include "services/service_arguments.h"

#include "platform/notifier.h"

#include <nlohmann/json.hpp>

namespace kesmor::host {

NotificationService::NotificationService(platform::Notifier& notifier)
    : m_notifier(notifier)
{
}

Result<void> NotificationService::notify(platform::Toast const& toast)
{
    return m_notifier.show(toast);
}

Result<nlohmann::json> call_notification_command(
    NotificationService& service, std::string_view command, nlohmann::json const& args, std::string_view)
{
    if (command == "is_permission_granted")
        return nlohmann::json(service.is_permission_granted());
    if (command == "request_permission")
        return nlohmann::json(service.request_permission());
    if (command != "notify")
        return Error { arguments::command_not_found("notification", command) };
    // The options object itself must be there, but its title and body need not be: {options: {}}
    // hands on a toast with two empty texts.
    auto const* options = KESMOR_TRY(arguments::required_object(args, command, "options"));
    platform::Toast toast;
    toast.title = KESMOR_TRY(arguments::optional_string(*options, command, "title")).value_or("");
    toast.body = KESMOR_TRY(arguments::optional_string(*options, command, "body")).value_or("");
    KESMOR_TRY(service.notify(toast));
    return nlohmann::json(nullptr);
}

}
