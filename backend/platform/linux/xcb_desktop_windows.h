#pragma once

#include "platform/desktop_windows.h"

#include "xcb_connection.h"

namespace kesmor::platform {

// The windows the window manager lists in the root's _NET_CLIENT_LIST, with
// their titles, whether they are viewable, and their frames: the window's
// place on the root with the _NET_FRAME_EXTENTS its window manager draws
// around it. Activation is the _NET_ACTIVE_WINDOW request a pager sends.
// Keeps one X connection. Any thread.
class XcbDesktopWindows final : public DesktopWindows {
public:
    Result<std::vector<DesktopWindow>> list() override;
    Result<void> activate(std::uint32_t id) override;

private:
    XcbConnection m_connection;
};

}
