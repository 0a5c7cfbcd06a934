#pragma once

#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace kesmor::platform {
class Notifier;
struct Toast;
}

namespace kesmor::host {

// Desktop notifications for the pages (and the program's own through the
// same notifier). A desktop grants every program its notifications, so the
// permission is always granted. Any thread.
class NotificationService {
public:
    // notifier is not owned and must outlive the service.
    explicit NotificationService(platform::Notifier& notifier);

    bool is_permission_granted() const { return true; }
    // The permission the page ends up with: "granted".
    std::string_view request_permission() const { return "granted"; }

    // Fails with the notifier's own text.
    Result<void> notify(platform::Toast const& toast);

private:
    platform::Notifier& m_notifier;
};

// is_permission_granted {} -> true; request_permission {} -> "granted";
// notify {options: {title?, body?}} -> null.
Result<nlohmann::json> call_notification_command(
    NotificationService& service, std::string_view command, nlohmann::json const& args, std::string_view window);

}
