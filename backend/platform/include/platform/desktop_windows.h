#pragma once

#include "platform/result.h"
#include "platform/screen_rect.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kesmor::platform {

// A top-level window that the window manager manages.
struct DesktopWindow {
    std::uint32_t id = 0;
    // As valid UTF-8, untrimmed; empty for a window without a title.
    std::string title;
    // Shown on the screen (mapped, as is everything it sits in).
    bool viewable = false;
    // The window with the frame the window manager draws around it.
    ScreenRect frame;
};

// The windows of the desktop as the window manager lists them. Any thread.
class DesktopWindows {
public:
    virtual ~DesktopWindows() = default;

    // In the window manager's order (oldest first). A window that goes away
    // while it is read is left out. Empty without a window manager; fails
    // only when the window system cannot be reached, with the reason.
    virtual Result<std::vector<DesktopWindow>> list() = 0;

    // Asks the window manager to raise the window and give it the focus, as
    // a taskbar would; returns without waiting for it to happen.
    virtual Result<void> activate(std::uint32_t id) = 0;
};

}
