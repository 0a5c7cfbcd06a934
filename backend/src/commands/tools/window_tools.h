#pragma once

#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>

namespace kesmor::tools {

struct NativeToolContext;

// The tools that tell which window is in front and read or use its controls
// through the accessibility tree. None runs a script: titles and names are
// only ever compared as data.

// get_active_window: {"active": true, "title"}: the title the tracker stored
// for the window used before the spotlight opened, else the title of the
// window focused now. Error: "Failed: {}" when the window system cannot be
// asked.
Result<nlohmann::json> get_active_window(nlohmann::json const& args, NativeToolContext& context);

// get_last_active_window: {"source": "last_active_before_spotlight",
// "title"}: the stored title, else the focused window's (empty when it
// cannot be asked).
Result<nlohmann::json> get_last_active_window(nlohmann::json const& args, NativeToolContext& context);

// window_get_focused_element: {"focused_element"}: lines "Name: ",
// "AutomationId: ", "ClassName: ", "ControlType: " and "Value: " of the
// element with the keyboard focus in the foreground window, each left out
// when it cannot be read; empty when there is no foreground window.
Result<nlohmann::json> window_get_focused_element(nlohmann::json const& args, NativeToolContext& context);

// window_find_and_click: {"result"}: "Not found: {name}", "Clicked: {name}"
// when the element's own action ran, else, after the window is brought to
// the front and 50 ms, a click at the centre of the element: "Clicked at:
// {left},{top}", or "Error: {why}". "name" is required ("Missing name"),
// "type" optional.
Result<nlohmann::json> window_find_and_click(nlohmann::json const& args, NativeToolContext& context);

// window_read_content: the named elements of the top-level window whose name
// holds the stored title, one line each ("{indent}{type} : {name} [{id}]"),
// at most "max_elements" (a whole number of at least 0, also as a string of
// digits; 50 otherwise). Without such a window, the first named window of
// the first application, lines without ids, and "fallback": true.
// {"content", "elements_read": the limit, "window_title"}. Error: "Fallback
// failed: {}" when the fallback cannot be read.
Result<nlohmann::json> window_read_content(nlohmann::json const& args, NativeToolContext& context);

}
