#include "xcb_active_window.h"

#include "platform/utf8.h"

#include <xcb/xproto.h>

#include <optional>
#include <string_view>

namespace kesmor::platform {
namespace {

// Titles longer than this are cut; no real window comes near it.
constexpr std::uint32_t MAX_TITLE_BYTES = 64 * 1024;

struct Property {
    xcb_atom_t type = XCB_ATOM_NONE;  // XCB_ATOM_NONE: the window has no such property
    std::uint8_t format = 0;
    std::string bytes;
};

// One property of a window. nullopt when the window does not exist (any more):
// the X server answers BadWindow. Fails only when the connection broke.
Result<std::optional<Property>> read_property(
    XcbDisplay const& display, xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint32_t max_bytes)
{
    auto* connection = display.connection();
    auto cookie = xcb_get_property(connection, 0, window, property, type, 0, (max_bytes + 3) / 4);
    xcb_generic_error_t* raw_error = nullptr;
    XcbPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, &raw_error));
    XcbPtr<xcb_generic_error_t> error(raw_error);
    if (!reply) {
        if (error)
            return std::optional<Property>();
        return Error { "the connection to the X server broke" };
    }
    Property out { reply->type, reply->format, {} };
    auto length = xcb_get_property_value_length(reply.get());
    if (length > 0)
        out.bytes.assign(static_cast<char const*>(xcb_get_property_value(reply.get())), static_cast<std::size_t>(length));
    return std::optional(std::move(out));
}

std::string latin1_to_utf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return out;
}

std::string trimmed(std::string_view text)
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
    auto net_wm_name = KESMOR_TRY(display->atom("_NET_WM_NAME"));
    auto utf8_string = KESMOR_TRY(display->atom("UTF8_STRING"));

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
    auto name = KESMOR_TRY(read_property(*display, window, net_wm_name, utf8_string, MAX_TITLE_BYTES));
    if (!name)
        return std::string();
    if (name->type == utf8_string && name->format == 8)
        return trimmed(utf8::replace_invalid(name->bytes));

    auto legacy = KESMOR_TRY(read_property(*display, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, MAX_TITLE_BYTES));
    if (!legacy || legacy->format != 8)
        return std::string();
    // WM_NAME is Latin-1 when typed STRING; UTF8_STRING is also common. Other
    // encodings (COMPOUND_TEXT) are read as UTF-8, which covers their ASCII.
    if (legacy->type == XCB_ATOM_STRING)
        return trimmed(latin1_to_utf8(legacy->bytes));
    return trimmed(utf8::replace_invalid(legacy->bytes));
}

}
