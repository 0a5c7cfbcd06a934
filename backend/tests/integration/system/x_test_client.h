/*
 * Gives tests a small X client on a connection of its own, with which they create windows, set
 * properties on them, and read or request the active window through the root window's properties.
 * The constructor connects and picks the screen; nearly everything else uses that screen, so
 * connected() has to be checked first. Requests that expect no reply are only queued by xcb, so
 * after creating or changing windows a test calls sync(), or flushes the connection itself, before
 * it relies on the server having seen them.
 */
#pragma once

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesmor::testing {

// The tests' own X client: it makes, titles, activates and draws windows
// directly, beside the platform forms under test.
class XTestClient {
public:
    // On a failed connection m_screen stays null, which is what connected() reports. The screen
    // taken is the first of the setup, whatever number the display name gives.
    XTestClient()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        if (!xcb_connection_has_error(m_connection))
            m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    }
    // xcb_connect returns an object even on failure, and that one has to be released with
    // xcb_disconnect too.
    ~XTestClient() { xcb_disconnect(m_connection); }

    bool connected() const { return m_screen != nullptr; }
    xcb_connection_t* connection() const { return m_connection; }
    xcb_screen_t const& screen() const { return *m_screen; }
    xcb_window_t root() const { return m_screen->root; }

    // Creates the atom if the server does not know it yet, and waits for the reply on each call.
    // Without a reply the result is XCB_ATOM_NONE.
    xcb_atom_t atom(char const* name)
    {
        auto cookie = xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(m_connection, cookie, nullptr), &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    // An unmapped window; override_redirect keeps the window manager's hands off it.
    xcb_window_t create_window(std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height,
        bool override_redirect = false, std::uint32_t events = 0)
    {
        xcb_window_t window = xcb_generate_id(m_connection);
        // xcb reads the values in the order of the mask's bits, lowest first: background pixel,
        // override redirect, event mask. A further attribute has to be put in at its bit's place.
        std::uint32_t values[] = { m_screen->black_pixel, override_redirect ? 1u : 0u, events };
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, root(), x, y, width, height, 0,
            XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual,
            XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        return window;
    }

    void set_property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::string_view bytes)
    {
        // With format 8 the length counts bytes; the window property below uses format 32, where a
        // length of 1 means one whole window id.
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, property, type, 8,
            static_cast<std::uint32_t>(bytes.size()), bytes.data());
    }

    void set_window_property(xcb_window_t window, xcb_atom_t property, xcb_window_t value)
    {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, property, XCB_ATOM_WINDOW, 32, 1, &value);
    }

    // The window the root's _NET_ACTIVE_WINDOW names, nullopt when it is absent.
    std::optional<xcb_window_t> active_window()
    {
        auto cookie = xcb_get_property(m_connection, 0, root(), atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1);
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(m_connection, cookie, nullptr), &std::free);
        // An absent property, or one of another type, comes back with no bytes. A property that is
        // there but holds 0 is returned as 0, not as nullopt.
        if (!reply || xcb_get_property_value_length(reply.get()) != 4)
            return std::nullopt;
        return *static_cast<xcb_window_t*>(xcb_get_property_value(reply.get()));
    }

    // The windows the window manager manages (_NET_CLIENT_LIST).
    std::vector<xcb_window_t> client_list()
    {
        auto cookie = xcb_get_property(m_connection, 0, root(), atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 4096);
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(m_connection, cookie, nullptr), &std::free);
        if (!reply)
            return {};
        auto const* first = static_cast<xcb_window_t*>(xcb_get_property_value(reply.get()));
        // The length is in bytes and each id takes four, so 12 bytes give three windows. An absent
        // list has length 0 and gives an empty vector. The request reads at most 4096 ids.
        return { first, first + xcb_get_property_value_length(reply.get()) / 4 };
    }

    // Asks the window manager to activate the window, as a pager would.
    void request_activation(xcb_window_t window)
    {
        xcb_client_message_event_t message {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atom("_NET_ACTIVE_WINDOW");
        // Source indication 2 stands for a pager, whose requests window managers tend to follow
        // where they might hold back an ordinary application's.
        message.data.data32[0] = 2;
        message.data.data32[1] = XCB_CURRENT_TIME;
        // The message goes to the root window with the substructure masks, because that is where
        // the window manager listens; sent to the window itself it would not reach it.
        xcb_send_event(m_connection, 0, root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
            reinterpret_cast<char const*>(&message));
        xcb_flush(m_connection);
    }

    // Waits until the server has handled every request sent so far.
    void sync()
    {
        // The server handles one connection's requests in order, so the reply to this cheap query
        // means that the earlier ones are done. The answer itself is not needed and is freed at
        // once.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

private:
    xcb_connection_t* m_connection;
    xcb_screen_t* m_screen = nullptr;
};

}
