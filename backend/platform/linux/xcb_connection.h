#pragma once

#include "platform/result.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kesmor::platform {

// Owns what xcb hands back with malloc: replies and errors.
struct XcbFree {
    void operator()(void* p) const { std::free(p); }
};
template<typename T>
using XcbPtr = std::unique_ptr<T, XcbFree>;

// A readable text for an X protocol error: "X error 3 (BadWindow) on request 20".
std::string describe_x_error(xcb_generic_error_t const& error);

// The failure of a request that got no reply and no X error: the connection broke.
Error broken_connection();

// One client connection to the X server, with the screen that $DISPLAY names.
// xcb is thread-safe, so any thread may send requests on it at any time.
class XcbDisplay {
public:
    // Connects to $DISPLAY. Fails with "cannot connect to the X display …".
    static Result<std::shared_ptr<XcbDisplay>> open();

    XcbDisplay(XcbDisplay const&) = delete;
    XcbDisplay& operator=(XcbDisplay const&) = delete;
    ~XcbDisplay();

    xcb_connection_t* connection() const { return m_connection; }
    xcb_screen_t const& screen() const { return *m_screen; }

    // True once the connection has failed; every later request fails too.
    bool broken() const { return xcb_connection_has_error(m_connection) != 0; }

    // The atom of a name, interned once per connection. Fails only when the
    // connection broke.
    Result<xcb_atom_t> atom(std::string const& name) const;

private:
    XcbDisplay(xcb_connection_t* connection, xcb_screen_t const* screen)
        : m_connection(connection)
        , m_screen(screen)
    {
    }

    xcb_connection_t* m_connection;
    xcb_screen_t const* m_screen;  // points into the connection's setup data
    mutable std::mutex m_atoms_mutex;
    mutable std::map<std::string, xcb_atom_t, std::less<>> m_atoms;
};

// Keeps one XcbDisplay for a platform object: opened on first use and opened
// again after it broke (the X server went away and came back, say). Callers
// hold the shared display for the length of a call, so a reconnection never
// pulls the connection from under a request in flight. Any thread.
class XcbConnection {
public:
    Result<std::shared_ptr<XcbDisplay const>> display();

private:
    std::mutex m_mutex;
    std::shared_ptr<XcbDisplay const> m_display;
};

}
