#pragma once

#include "platform/active_window.h"

#include "xcb_connection.h"

namespace kesmor::platform {

// The foreground window as the window manager announces it under the
// Extended Window Manager Hints: the root window's _NET_ACTIVE_WINDOW names
// it, its _NET_WM_NAME (UTF-8) titles it, and the older WM_NAME (Latin-1, or
// whatever encoding its type gives) stands in when that is absent. Makes no
// child process and keeps one X connection. Any thread.
class XcbActiveWindow final : public ActiveWindow {
public:
    Result<std::string> foreground_title() override;

private:
    XcbConnection m_connection;
};

}
