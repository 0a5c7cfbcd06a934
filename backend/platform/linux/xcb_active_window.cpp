#include "xcb_active_window.h"

#include "xcb_window_properties.h"

#include <xcb/xproto.h>

#include <string_view>

namespace kesmor::platform {
namespace {

std::string trimmed_title(std::string_view text)
{
    constexpr std::string_view BLANKS = " \t\n\r\v\f";
    auto first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(BLANKS);
    return std::string(text.substr(first, last - first + 1));
}

}

Result<std::string> XcbActiveWindow::foreground_title()
{
    auto display = KESMOR_TRY(m_connection.display());
    auto net_active_window = KESMOR_TRY(display->atom("_NET_ACTIVE_WINDOW"));

    // Without a window manager that follows the hints, the property is absent.
    auto active = KESMOR_TRY(read_property(*display, display->screen().root, net_active_window, XCB_ATOM_WINDOW, 4));
    if (!active || active->type != XCB_ATOM_WINDOW || active->format != 32 || active->bytes.size() < 4)
        return std::string();
    xcb_window_t window = 0;
    active->bytes.copy(reinterpret_cast<char*>(&window), sizeof window);
    if (window == XCB_WINDOW_NONE)
        return std::string();

    // The window may be destroyed at any moment from here on; the reads below
    // then find no window and the title is empty.
    auto title = KESMOR_TRY(read_window_title(*display, window));
    return title ? trimmed_title(*title) : std::string();
}

}
