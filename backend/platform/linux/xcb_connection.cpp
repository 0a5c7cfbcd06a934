/*
 * Opens the X connection, interns atoms over it and replaces it once it has broken.
 * XcbConnection::display() hands out the cached XcbDisplay while it works and otherwise opens a
 * new one for later callers to share. Atoms are cached inside the XcbDisplay, so a reconnection
 * starts with an empty cache and carries no atom numbers over from the earlier server. One mutex
 * guards the shared display and another the atom cache.
 */
#include "xcb_connection.h"

#include <fmt/format.h>

#include <array>

namespace kesmor::platform {
namespace {

std::string_view connection_error_text(int code)
{
    switch (code) {
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "a required X extension is not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "a request exceeded the X server's length limit";
    case XCB_CONN_CLOSED_PARSE_ERR: return "the display name cannot be parsed";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "the X server has no such screen";
    case XCB_CONN_CLOSED_FDPASSING_FAILED: return "passing a file descriptor failed";
    default: return "the X server cannot be reached";
    }
}

std::string_view error_name(std::uint8_t code)
{
    static constexpr std::array<std::string_view, 18> NAMES = { "", "BadRequest", "BadValue", "BadWindow", "BadPixmap",
        "BadAtom", "BadCursor", "BadFont", "BadMatch", "BadDrawable", "BadAccess", "BadAlloc", "BadColor", "BadGC",
        "BadIDChoice", "BadName", "BadLength", "BadImplementation" };
    // Code 3 gives BadWindow; a code of 18 or more lies outside the table and gets the general
    // text.
    return code < NAMES.size() ? NAMES[code] : "extension error";
}

}

std::string describe_x_error(xcb_generic_error_t const& error)
{
    return fmt::format("X error {} ({}) on request {}", error.error_code, error_name(error.error_code), error.major_code);
}

Error broken_connection() { return Error { "the connection to the X server broke" }; }

Result<std::shared_ptr<XcbDisplay>> XcbDisplay::open()
{
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
    // xcb_connect returns an object even on failure, so the error code is the sign of it and must
    // be read before the setup data is used.
    if (int code = xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);  // a failed connection is released like a live one
        char const* name = std::getenv("DISPLAY");
        return Error { fmt::format("cannot connect to the X display \"{}\": {}", name ? name : "", connection_error_text(code)) };
    }
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // The screen number counts along the list of roots: screen 1 takes one step. If the list ends
    // first, rem is 0 and the screen does not exist.
    for (int i = 0; i < screen_number && roots.rem; ++i)
        xcb_screen_next(&roots);
    if (!roots.rem) {
        xcb_disconnect(connection);
        return Error { fmt::format("cannot connect to the X display: {}", connection_error_text(XCB_CONN_CLOSED_INVALID_SCREEN)) };
    }
    return std::shared_ptr<XcbDisplay>(new XcbDisplay(connection, roots.data));
}

XcbDisplay::~XcbDisplay() { xcb_disconnect(m_connection); }

Result<xcb_atom_t> XcbDisplay::atom(std::string const& name) const
{
    {
        std::lock_guard lock(m_atoms_mutex);
        if (auto found = m_atoms.find(name); found != m_atoms.end())
            return found->second;
    }
    // The round trip runs unlocked; two threads that intern the same name at
    // once get the same atom from the server.
    auto cookie = xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
    xcb_generic_error_t* raw_error = nullptr;
    XcbPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection, cookie, &raw_error));
    XcbPtr<xcb_generic_error_t> error(raw_error);
    if (!reply)
        return Error { error ? describe_x_error(*error) : std::string(connection_error_text(XCB_CONN_ERROR)) };
    std::lock_guard lock(m_atoms_mutex);
    // If another thread stored the name first, emplace leaves its entry as it is.
    m_atoms.emplace(name, reply->atom);
    return reply->atom;
}

Result<std::shared_ptr<XcbDisplay const>> XcbConnection::display()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_display && !m_display->broken())
            return m_display;
    }
    // Connecting is a round trip to the server, made without the lock held.
    auto opened = XcbDisplay::open();
    if (!opened.ok())
        return opened.release_error();
    std::lock_guard lock(m_mutex);
    // Another thread may have connected in the meantime. Its display is then kept and the one
    // opened here closes on return, so callers end up sharing one connection.
    if (!m_display || m_display->broken())
        m_display = std::move(opened).value();
    return m_display;
}

}
