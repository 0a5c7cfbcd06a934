/*
 * Answers the web tier's window commands with JSON. Commands that change a window wrap one
 * Spotlight call in a lambda and hand it to the application handle, which runs it where windows
 * may be used. The meeting flag and the last title are instead read or written directly in the
 * shared state, which Spotlight consults as well.
 */
#include "spotlight/window_commands.h"

#include "app/app_state.h"
#include "bridge/app_handle.h"
#include "commands/system/foreground_window_title.h"
#include "platform/console.h"
#include "spotlight/spotlight.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace kesmor::spotlight {

using json = nlohmann::json;

namespace {

// The window commands answer null once their window work is done.
Result<json> on_windows(bridge::AppHandle& app, std::function<void(Spotlight&)> fn)
{
    // An error from the hop returns here and rejects the command; a default json is null.
    KESMOR_TRY(app.with_windows(std::move(fn)));
    return json();
}

}

Result<json> set_search_size(SetSearchSizeArgs const& args, bridge::AppHandle& app)
{
    // Clamped while still integers, then widened: 0 becomes 1 and 20000 becomes 16384.
    double width = std::clamp(args.width, MIN_SEARCH_SIDE, MAX_SEARCH_SIDE);
    double height = std::clamp(args.height, MIN_SEARCH_SIDE, MAX_SEARCH_SIDE);
    return on_windows(app, [=](Spotlight& spotlight) { spotlight.set_search_size(width, height); });
}

Result<json> set_meeting_active(SetMeetingActiveArgs const& args, bridge::AppHandle& app)
{
    // Sets the flag only; no window is shown or hidden. Spotlight reads it at the next toggle,
    // close or settings request.
    app.state().meeting_active->set(args.active);
    console::line("Meeting", std::string("meeting_active set to: ") + (args.active ? "true" : "false"));
    return json();
}

Result<json> close_search_window(bridge::AppHandle& app)
{
    return on_windows(app, [](Spotlight& spotlight) { spotlight.close_search_window(); });
}

Result<json> center_search_window(bridge::AppHandle& app)
{
    return on_windows(app, [](Spotlight& spotlight) { spotlight.center_search_window(); });
}

Result<json> open_settings_window(bridge::AppHandle& app)
{
    // The answer does not wait for a new settings window to be built; a failed build is only
    // printed to the console.
    return on_windows(app, [](Spotlight& spotlight) { spotlight.open_settings_window(); });
}

Result<json> get_last_active_window(bridge::AppHandle& app, platform::ActiveWindow& active_window)
{
    auto title = app.state().last_active_window->get();
    console::line("DEBUG", "get_last_active_window called, stored title: '" + title + "'");
    // The fallback title is not stored, so the next call looks again, and the source field reads
    // the same in both cases.
    if (title.empty()) {
        title = commands::system::get_foreground_window_title(active_window);
        console::line("DEBUG", "Fallback to current active window: '" + title + "'");
    }
    return json { { "source", "last_active_before_spotlight" }, { "title", std::move(title) } };
}

}
