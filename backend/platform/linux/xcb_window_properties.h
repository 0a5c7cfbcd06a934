#pragma once

#include "xcb_connection.h"

#include <optional>
#include <string>

namespace kesmor::platform {

// Titles longer than this are cut; no real window comes near it.
inline constexpr std::uint32_t MAX_TITLE_BYTES = 64 * 1024;

struct XcbProperty {
    xcb_atom_t type = XCB_ATOM_NONE;  // XCB_ATOM_NONE: the window has no such property
    std::uint8_t format = 0;
    std::string bytes;
};

// One property of a window, at most max_bytes of it. nullopt when the window
// does not exist (any more): the X server answers BadWindow. Fails only when
// the connection broke.
Result<std::optional<XcbProperty>> read_property(
    XcbDisplay const& display, xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint32_t max_bytes);

// The window's title as valid UTF-8, as it stands (untrimmed): its
// _NET_WM_NAME, or the older WM_NAME (Latin-1 when typed STRING) when that is
// absent; empty for a window without either. nullopt when the window does not
// exist (any more). Fails only when the connection broke.
Result<std::optional<std::string>> read_window_title(XcbDisplay const& display, xcb_window_t window);

}
