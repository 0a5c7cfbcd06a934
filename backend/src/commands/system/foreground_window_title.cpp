/*
 * Asks for the focused window's title and turns a failure into the empty text.
 */
#include "commands/system/foreground_window_title.h"

#include "platform/active_window.h"

namespace kesmor::commands::system {

std::string get_foreground_window_title(platform::ActiveWindow& active_window)
{
    auto title = active_window.foreground_title();
    return title.ok() ? std::move(title).value() : std::string();
}

}
