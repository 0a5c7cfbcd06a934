#pragma once

#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>

namespace kesmor::tools {

struct NativeToolContext;

// capture_screenshot: a JPEG of what the user was looking at before the
// spotlight opened, as {"screenshot": a data URL, "width", "height",
// "message", ...}:
// - no stored title: the primary monitor, offsets 0;
// - the window whose title equals the stored one, else the first whose title
//   holds it: its frame as the screen shows it (parts beyond the screen
//   black), "offset_x"/"offset_y" its top-left corner;
// - no such window: the first monitor, scaled to at most 1024 pixels wide,
//   "Full screen captured ({w}x{h}). Window '{title}' not found.";
// - a window that cannot be captured (not shown, say): the first monitor
//   scaled to 1024 pixels wide, "Full screen fallback".
// The sizes are the captured ones, before scaling. Errors: "Failed to capture
// window: {}" (the windows cannot be listed), "Failed to get monitors: {}",
// "No monitor found", "Failed to capture: {}", "Failed to encode: {}".
Result<nlohmann::json> capture_screenshot(nlohmann::json const& args, NativeToolContext& context);

}
