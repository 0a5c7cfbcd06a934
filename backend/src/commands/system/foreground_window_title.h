#pragma once

#include <string>

namespace kesmor::platform {
class ActiveWindow;
}

namespace kesmor::commands::system {

// The title of the window that has the focus right now, or the empty text when
// there is none or the window system cannot be asked. Never fails. Any thread.
std::string get_foreground_window_title(platform::ActiveWindow& active_window);

}
