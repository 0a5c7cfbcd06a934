/*
 * Reads window properties and turns a window's title into UTF-8. read_window_title() builds on
 * read_property() and tries the modern name before the older one. Throughout, an empty optional
 * means the window is gone and an Error means the connection is, so callers can skip the one and
 * stop on the other.
 */
#include "xcb_window_properties.h"

#include "platform/utf8.h"

#include <string_view>

namespace kesmor::platform {
namespace {

std::string latin1_to_utf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out.push_back(c);
        } else {
            // Bytes from 0x80 up become two: 0xE9 gives 0xC3 0xA9.
            out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return out;
}

}

Result<std::optional<XcbProperty>> read_property(
    XcbDisplay const& display, xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint32_t max_bytes)
{
    auto* connection = display.connection();
    // The length is counted in 32-bit units, so 65536 bytes are asked for as 16384; rounding up
    // keeps the last bytes of a limit that is no multiple of 4.
    auto cookie = xcb_get_property(connection, 0, window, property, type, 0, (max_bytes + 3) / 4);
    xcb_generic_error_t* raw_error = nullptr;
    XcbPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, &raw_error));
    XcbPtr<xcb_generic_error_t> error(raw_error);
    if (!reply) {
        if (error)
            return std::optional<XcbProperty>();
        return Error { "the connection to the X server broke" };
    }
    // When the property exists with another type than the one asked for, the server sends its real
    // type and no bytes, so callers must check the type before they use the value.
    XcbProperty out { reply->type, reply->format, {} };
    auto length = xcb_get_property_value_length(reply.get());
    if (length > 0)
        out.bytes.assign(static_cast<char const*>(xcb_get_property_value(reply.get())), static_cast<std::size_t>(length));
    return std::optional(std::move(out));
}

Result<std::optional<std::string>> read_window_title(XcbDisplay const& display, xcb_window_t window)
{
    auto net_wm_name = KESMOR_TRY(display.atom("_NET_WM_NAME"));
    auto utf8_string = KESMOR_TRY(display.atom("UTF8_STRING"));
    auto name = KESMOR_TRY(read_property(display, window, net_wm_name, utf8_string, MAX_TITLE_BYTES));
    if (!name)
        return std::optional<std::string>();
    // An empty name of the right type counts as the title; WM_NAME is not consulted then.
    if (name->type == utf8_string && name->format == 8)
        return std::optional(utf8::replace_invalid(name->bytes));

    auto legacy = KESMOR_TRY(read_property(display, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, MAX_TITLE_BYTES));
    if (!legacy)
        return std::optional<std::string>();
    if (legacy->format != 8)
        return std::optional(std::string());
    // WM_NAME is Latin-1 when typed STRING; UTF8_STRING is also common. Other
    // encodings (COMPOUND_TEXT) are read as UTF-8, which covers their ASCII.
    if (legacy->type == XCB_ATOM_STRING)
        return std::optional(latin1_to_utf8(legacy->bytes));
    return std::optional(utf8::replace_invalid(legacy->bytes));
}

}
