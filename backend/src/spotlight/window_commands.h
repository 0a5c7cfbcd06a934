#pragma once

#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>

namespace kesmor::bridge {
class AppHandle;
}
namespace kesmor::platform {
class ActiveWindow;
}

// The window commands of the web tier: the spotlight's size and place, its
// closing, the settings window, the meeting flag and the last active window.
// Each answers the JSON result of its command, or the text it is rejected
// with. Called on the command worker; the window work hops to the GTK thread.
namespace kesmor::spotlight {

// The bounds of each side of the spotlight, in logical pixels.
inline constexpr std::uint32_t MIN_SEARCH_SIDE = 1;
inline constexpr std::uint32_t MAX_SEARCH_SIDE = 16384;

struct SetSearchSizeArgs {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Sets the inner size of "search", each side clamped to MIN_SEARCH_SIDE ..
// MAX_SEARCH_SIDE; answers null.
Result<nlohmann::json> set_search_size(SetSearchSizeArgs const& args, bridge::AppHandle& app);

struct SetMeetingActiveArgs {
    bool active = false;
};

// Stores the meeting flag and prints "[Meeting] meeting_active set to: {}";
// answers null.
Result<nlohmann::json> set_meeting_active(SetMeetingActiveArgs const& args, bridge::AppHandle& app);

// Hides "search" unless a meeting is active; answers null.
Result<nlohmann::json> close_search_window(bridge::AppHandle& app);

// Centres "search" on its monitor; answers null.
Result<nlohmann::json> center_search_window(bridge::AppHandle& app);

// Shows the settings window, building it first after a short wait when it
// does not exist; answers null at once.
Result<nlohmann::json> open_settings_window(bridge::AppHandle& app);

// {"source": "last_active_before_spotlight", "title": title}: the stored title
// of the window that had the focus before the spotlight opened, or, while none
// is stored, the title of the window focused now.
Result<nlohmann::json> get_last_active_window(bridge::AppHandle& app, platform::ActiveWindow& active_window);

}
