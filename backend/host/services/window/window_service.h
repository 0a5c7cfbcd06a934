#pragma once

#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace kesmor::host {

class App;

// Answers one command of the "window" service. Every command names its
// window by `label`; without one it acts on the caller's own window. An
// unknown label fails with "There is no window labelled {label}". GTK thread.
//
// Actions, each -> null:
//   show                      maps the window without taking the focus
//   hide
//   set_focus                 maps, raises and focuses it
//   center
//   close                     asks it to close, as the title bar's button does
//   start_dragging            moves it with the pointer; fails when no mouse
//                             button is pressed on it
//   internal_toggle_maximize  maximizes or restores a resizable window
//   set_content_protected {value}  always fails: "content protection is not
//                             supported on X11"
// Queries, sizes and positions in physical pixels:
//   is_visible, is_focused, is_fullscreen, is_minimized, is_maximized,
//   is_decorated, is_resizable, is_maximizable, is_minimizable, is_closable,
//   is_enabled, is_always_on_top  -> boolean
//   title -> text; theme -> "light" or "dark"; scale_factor -> number
//   inner_position, outer_position -> {x, y}
//   inner_size, outer_size -> {width, height}
//   cursor_position -> {x, y}, the pointer on the screen
//   get_all_windows -> the labels of the open windows
//   current_monitor, primary_monitor -> Monitor or null
//   monitor_from_point {x, y} -> the Monitor holding that point, or null
//   available_monitors -> [Monitor]
// Monitor: {name (text or null), position {x, y}, size {width, height},
// workArea {position, size}, scaleFactor}.
Result<nlohmann::json> call_window_command(
    App const& app, std::string_view command, nlohmann::json const& args, std::string_view window);

}
