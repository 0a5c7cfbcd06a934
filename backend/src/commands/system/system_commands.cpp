/*
 * Answers the operating-system commands, each with a JSON value or with an Error whose text says
 * which step failed. The platform objects come in as arguments and nothing is kept between calls.
 * The screenshot is the one real chain: monitor list, capture, PNG encoding, data URL, leaving at
 * the first step that fails. The others return a constant or wrap a single call.
 */
#include "commands/system/system_commands.h"

#include "commands/system/data_url.h"
#include "commands/system/png_encoding.h"
#include "platform/active_window.h"
#include "platform/console.h"
#include "platform/notifier.h"
#include "platform/screen_capture.h"

namespace kesmor::commands::system {

using json = nlohmann::json;

Result<json> get_os_info()
{
    return json { { "os", "linux" } };
}

Result<json> log_js_error(LogJsErrorArgs const& args)
{
    // The console escapes line breaks, so a stack trace stays one line.
    console::line("JS ERROR", args.msg);
    return json();
}

Result<json> send_notification(SendNotificationArgs const& args, platform::Notifier& notifier)
{
    if (auto shown = notifier.show({ args.title, args.body }); !shown.ok())
        return Error { "Failed to send notification: " + shown.error().message };
    return json();
}

Result<json> get_active_window(SystemContext& context)
{
    auto title = context.active_window.foreground_title();
    // A title that cannot be read is still a successful Result, so callers must look for the
    // "error" key; "active" is absent in that case.
    if (!title.ok())
        return json { { "error", "Failed: " + title.error().message } };
    return json { { "active", true }, { "title", std::move(title).value() } };
}

Result<json> capture_screenshot(SystemContext& context)
{
    auto monitors = context.screen_capture.monitors();
    if (!monitors.ok())
        return Error { "Failed to get monitors: " + monitors.error().message };
    // Has to come before front() below, which needs at least one monitor.
    if (monitors->empty())
        return Error { "No monitor found" };
    auto image = context.screen_capture.capture(monitors->front());
    if (!image.ok())
        return Error { "Failed to capture: " + image.error().message };
    auto png = encode_png(image.value());
    if (!png.ok())
        return Error { "Failed to encode image: " + png.error().message };
    // Parentheses matter here: json { text } would pick the initializer-list constructor and give
    // a one-element array instead of a string.
    return json(base64_data_url("image/png", png.value()));
}

Result<json> open_accessibility_settings() { return Error { SETTINGS_ONLY_ON_MACOS }; }

Result<json> open_automation_settings() { return Error { SETTINGS_ONLY_ON_MACOS }; }

Result<json> open_screen_recording_settings() { return Error { SETTINGS_ONLY_ON_MACOS }; }

Result<json> check_accessibility_permission() { return json(true); }

}
