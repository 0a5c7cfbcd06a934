/*
 * Lists the desktop's windows from the root's client list and asks the window manager to activate
 * one. list() reads the window ids and passes them one by one to describe(), which gathers
 * attributes, geometry, title and frame extents into a DesktopWindow. Windows come and go while
 * this runs, so one that vanished is left out of the list, while a broken connection ends the
 * whole call with an error. activate() sends a single message and awaits no answer to it.
 */
#include "xcb_desktop_windows.h"

#include "xcb_window_properties.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace kesmor::platform {
namespace {

// Larger client lists are cut; no desktop comes near it.
constexpr std::uint32_t MAX_CLIENT_LIST_BYTES = 4 * 65536;

struct FrameExtents {
    std::int32_t left = 0, right = 0, top = 0, bottom = 0;
};

Result<FrameExtents> frame_extents(XcbDisplay const& display, xcb_window_t window)
{
    auto atom = KESMOR_TRY(display.atom("_NET_FRAME_EXTENTS"));
    auto property = KESMOR_TRY(read_property(display, window, atom, XCB_ATOM_CARDINAL, 16));
    FrameExtents extents;
    if (property && property->format == 32 && property->bytes.size() >= 16) {
        std::uint32_t values[4];
        std::memcpy(values, property->bytes.data(), sizeof values);
        // Extents beyond any screen are a client's nonsense, not a frame.
        auto sane = [](std::uint32_t v) { return static_cast<std::int32_t>(std::min<std::uint32_t>(v, 0x7FFF)); };
        // The property holds left, right, top, bottom, in that order. The cap of 32767 also keeps
        // the frame sums small: a width is at most 65535 + 2 * 32767 = 131069.
        extents = { sane(values[0]), sane(values[1]), sane(values[2]), sane(values[3]) };
    }
    return extents;
}

// The window as it is now; nullopt when it went away while being read.
Result<std::optional<DesktopWindow>> describe(XcbDisplay const& display, xcb_window_t window)
{
    auto* connection = display.connection();
    // The three requests go out before the first reply is awaited, so they share one wait instead
    // of three.
    auto attributes_cookie = xcb_get_window_attributes(connection, window);
    auto geometry_cookie = xcb_get_geometry(connection, window);
    auto place_cookie = xcb_translate_coordinates(connection, window, display.screen().root, 0, 0);
    // Errors are taken here, or the connection would keep them as events.
    xcb_generic_error_t* errors[3] = {};
    XcbPtr<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, attributes_cookie, &errors[0]));
    XcbPtr<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection, geometry_cookie, &errors[1]));
    XcbPtr<xcb_translate_coordinates_reply_t> place(xcb_translate_coordinates_reply(connection, place_cookie, &errors[2]));
    for (auto* error : errors)
        std::free(error);
    // A lost connection and a vanished window both leave replies null, so this has to be asked
    // before the replies are judged.
    if (display.broken())
        return Error { "the connection to the X server broke" };
    if (!attributes || !geometry || !place)
        return std::optional<DesktopWindow>();
    auto title = KESMOR_TRY(read_window_title(display, window));
    if (!title)
        return std::optional<DesktopWindow>();
    auto extents = KESMOR_TRY(frame_extents(display, window));

    DesktopWindow out;
    out.id = window;
    out.title = std::move(*title);
    out.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    // A client at 110, 130 sized 800 by 600 with extents 5, 5, 30, 5 gets a frame at 105, 100
    // sized 810 by 635.
    out.frame = { place->dst_x - extents.left, place->dst_y - extents.top,
        geometry->width + extents.left + extents.right, geometry->height + extents.top + extents.bottom };
    return std::optional(std::move(out));
}

}

Result<std::vector<DesktopWindow>> XcbDesktopWindows::list()
{
    auto display = KESMOR_TRY(m_connection.display());
    auto client_list = KESMOR_TRY(display->atom("_NET_CLIENT_LIST"));
    auto clients = KESMOR_TRY(read_property(*display, display->screen().root, client_list, XCB_ATOM_WINDOW, MAX_CLIENT_LIST_BYTES));
    std::vector<DesktopWindow> out;
    if (!clients || clients->type != XCB_ATOM_WINDOW || clients->format != 32)
        return out;
    // Ids are packed four bytes each; a shorter remainder at the end is ignored.
    for (std::size_t at = 0; at + 4 <= clients->bytes.size(); at += 4) {
        xcb_window_t window = 0;
        std::memcpy(&window, clients->bytes.data() + at, 4);
        if (auto described = KESMOR_TRY(describe(*display, window)))
            out.push_back(std::move(*described));
    }
    return out;
}

Result<void> XcbDesktopWindows::activate(std::uint32_t id)
{
    auto display = KESMOR_TRY(m_connection.display());
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = KESMOR_TRY(display->atom("_NET_ACTIVE_WINDOW"));
    message.data.data32[0] = 2;  // from a pager: the user's own request
    message.data.data32[1] = XCB_CURRENT_TIME;
    auto* connection = display->connection();
    xcb_send_event(connection, 0, display->screen().root,
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, reinterpret_cast<char const*>(&message));
    // The event may sit in xcb's buffer until flushed. Success means it was written out, not that
    // the window exists or came to the front.
    if (xcb_flush(connection) <= 0)
        return Error { "the connection to the X server broke" };
    return {};
}

}
