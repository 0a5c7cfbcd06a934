#pragma once

#include "platform/result.h"

#include <string>

namespace kesmor::platform {

// The window that has the keyboard focus on the user's desktop.
class ActiveWindow {
public:
    virtual ~ActiveWindow() = default;

    // The title of the foreground window as valid UTF-8 (invalid sequences
    // replaced by U+FFFD), trimmed of surrounding white space. The empty text
    // when no window has the focus, when the window has no title, when it goes
    // away while it is read, or when no window manager reports the active
    // window. Fails only when the window system cannot be reached at all, with
    // the reason as the message. Any thread, also several at once.
    virtual Result<std::string> foreground_title() = 0;
};

}
