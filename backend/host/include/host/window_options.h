#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kesmor::host {

// How a window is built: the configured windows come from the application's
// built-in configuration, others (the settings window) are made at run time.
struct WindowOptions {
    // Unique among the open windows; the bridge names the caller by it.
    std::string label;
    // The app page the window shows: a path under the app origin, resolved
    // like any request ("index.html", "settings").
    std::string page = "index.html";
    std::string title;
    // The title follows the page's document title once the page sets one (so
    // it is in the page's language); until then it is `title`.
    bool title_from_page = false;
    // Inner size in logical pixels.
    double width = 800;
    double height = 600;
    bool center = false;
    bool resizable = true;
    bool visible = true;
    // Whether the window takes the focus when it is first shown.
    bool focus = true;
    bool focusable = true;
    bool decorations = true;
    // Lets the desktop show through where the page paints nothing. It needs a
    // compositing window manager; without one the window is opaque.
    bool transparent = false;
    // Red, green, blue, alpha. Unset: the web view's default (white).
    std::optional<std::array<std::uint8_t, 4>> background_color;
    bool always_on_top = false;
    bool skip_taskbar = false;
    // Files dropped on the page reach it as the drop events of event_bus.h,
    // with their paths, instead of as browser drops.
    bool drag_drop_enabled = true;
    // Screen-capture exclusion. X11 has none: the wish is kept, and
    // Window::set_content_protected answers that it is unsupported.
    bool content_protected = false;
    // Ctrl+plus, Ctrl+minus and Ctrl+0 zoom the page.
    bool zoom_hotkeys_enabled = false;
};

}
