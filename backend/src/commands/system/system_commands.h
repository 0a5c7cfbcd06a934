#pragma once

#include "commands/system/system_context.h"
#include "platform/result.h"

#include <nlohmann/json.hpp>

#include <string>

namespace kesmor::platform {
class Notifier;
}

// The operating-system commands: facts about the system, the web tier's error
// lines, the foreground window, the screenshot, and the permission stubs of
// macOS. Each answers the JSON result of its command or the text it is
// rejected with. Called on the command worker.
namespace kesmor::commands::system {

// Rejection of the three settings commands.
inline constexpr char const* SETTINGS_ONLY_ON_MACOS = "Settings only supported on macOS";

// {"os": "linux"}: the system the back end runs on.
Result<nlohmann::json> get_os_info();

struct LogJsErrorArgs {
    std::string msg;
};

// Writes "[JS ERROR] {msg}" as one line to standard error; answers null.
Result<nlohmann::json> log_js_error(LogJsErrorArgs const& args);

// {"active": true, "title": title}, or {"error": "Failed: {reason}"} when the
// window system cannot be asked (an answer, not a rejection).
Result<nlohmann::json> get_active_window(SystemContext& context);

struct SendNotificationArgs {
    std::string title;
    std::string body;
};

// Shows one desktop notification with the two texts; answers null. Rejected
// with "Failed to send notification: {reason}".
Result<nlohmann::json> send_notification(SendNotificationArgs const& args, platform::Notifier& notifier);

// "data:image/png;base64,…" of the first monitor. Rejected with "Failed to get
// monitors: {}", "No monitor found", "Failed to capture: {}" or "Failed to
// encode image: {}".
Result<nlohmann::json> capture_screenshot(SystemContext& context);

// Always rejected with SETTINGS_ONLY_ON_MACOS.
Result<nlohmann::json> open_accessibility_settings();
Result<nlohmann::json> open_automation_settings();
Result<nlohmann::json> open_screen_recording_settings();

// true: no permission gates the desktop tools here.
Result<nlohmann::json> check_accessibility_permission();

}
