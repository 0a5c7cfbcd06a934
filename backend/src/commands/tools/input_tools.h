#pragma once

#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>

namespace kesmor::tools {

struct NativeToolContext;

// The tools that type, press keys and click, through a new platform::Input
// for each call ("Failed to create input simulator: {}" when none can be
// made). The input goes to whatever window has the focus.

// window_type_text: types "text" ("Missing text"). {"characters": its number
// of characters, "typed": true}. Error: "Failed to type: {}".
Result<nlohmann::json> window_type_text(nlohmann::json const& args, NativeToolContext& context);

// window_send_keys: one combination, "keys" ("Missing keys") lower-cased and
// split at every "+": ctrl or control, alt, shift, enter or return, tab, esc
// or escape, del or delete, or one printable ASCII character; other parts,
// blanks around a name included, are skipped. The keys are pressed in order
// and released in reverse. {"keys": as given, "sent": true}. Errors: "Failed
// to press key: {}" (the keys already down are released first), "Failed to
// release key: {}" (after trying the others).
Result<nlohmann::json> window_send_keys(nlohmann::json const& args, NativeToolContext& context);

// window_click: one click of the primary button at "x", "y" (numbers, or
// strings holding decimal numbers; "Missing x coordinate", "Missing y
// coordinate"), truncated to whole pixels. {"clicked": true, "x", "y": as
// read, null when not finite}. Errors: "Failed to move mouse: {}", "Failed to
// click: {}".
Result<nlohmann::json> window_click(nlohmann::json const& args, NativeToolContext& context);

}
