#pragma once

// A client of the tests' own on the X display: types key combinations and
// moves and presses the pointer through XTest, as a keyboard and a mouse
// would, and asks the window manager which window is
// active, what it is called and how large it is. Header-only (xcb), so that
// the benchmarks can use it too.

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kesmor::testing {

inline constexpr std::uint32_t KEYSYM_CONTROL_L = 0xffe3;
inline constexpr std::uint32_t KEYSYM_SPACE = 0x0020;
inline constexpr std::uint32_t KEYSYM_M = 0x006d;

class XDesktop {
public:
    struct Geometry {
        int width = 0;
        int height = 0;
    };

    XDesktop()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        load_keyboard();
    }
    ~XDesktop() { xcb_disconnect(m_connection); }
    XDesktop(XDesktop const&) = delete;
    XDesktop& operator=(XDesktop const&) = delete;

    bool connected() const { return m_screen != nullptr; }

    // Presses the keys in order and releases them in reverse, as one chord
    // (Control_L then Space: Ctrl+Space). False when a key is not on the
    // keyboard.
    bool chord(std::initializer_list<std::uint32_t> keysyms)
    {
        std::vector<xcb_keycode_t> codes;
        for (auto keysym : keysyms) {
            auto code = keycode(keysym);
            if (!code)
                return false;
            codes.push_back(*code);
        }
        for (auto code : codes)
            xcb_test_fake_input(m_connection, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        for (auto it = codes.rbegin(); it != codes.rend(); ++it)
            xcb_test_fake_input(m_connection, XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
        return true;
    }

    // Changes the keyboard map, as a layout switch or a keyboard of another
    // kind does: a keycode without symbols gets keysym, or none again for 0.
    // False when every keycode has symbols.
    bool map_spare_keycode(std::uint32_t keysym)
    {
        if (!m_spare) {
            for (std::size_t code = 0; m_per_keycode && code < m_keysyms.size() / m_per_keycode && !m_spare; ++code) {
                bool empty = true;
                for (std::size_t level = 0; level < m_per_keycode; ++level)
                    empty &= m_keysyms[code * m_per_keycode + level] == 0;
                if (empty)
                    m_spare = static_cast<xcb_keycode_t>(m_min_keycode + code);
            }
            if (!m_spare)
                return false;
        }
        std::vector<xcb_keysym_t> syms(m_per_keycode, 0);
        syms[0] = keysym;
        xcb_change_keyboard_mapping(m_connection, 1, *m_spare, m_per_keycode, syms.data());
        sync();
        return true;
    }

    // Moves the pointer to a point of the screen.
    void move_pointer(int x, int y)
    {
        xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_screen->root,
            static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
        sync();
    }

    // Presses or releases the primary button where the pointer is.
    void press_button() { button(XCB_BUTTON_PRESS); }
    void release_button() { button(XCB_BUTTON_RELEASE); }

    // Grabs the key with the Control modifier on the root window, as a
    // program that owns that shortcut does; true when the server agreed.
    bool grab_with_control(std::uint32_t keysym)
    {
        auto code = keycode(keysym);
        if (!code)
            return false;
        auto cookie = xcb_grab_key_checked(
            m_connection, 1, m_screen->root, XCB_MOD_MASK_CONTROL, *code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        Reply<xcb_generic_error_t> error(xcb_request_check(m_connection, cookie), &std::free);
        return !error;
    }

    // The window the root's _NET_ACTIVE_WINDOW names.
    std::optional<xcb_window_t> active_window()
    {
        auto bytes = property(m_screen->root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
        if (bytes.size() != 4)
            return std::nullopt;
        xcb_window_t window;
        std::memcpy(&window, bytes.data(), 4);
        if (window == XCB_NONE)
            return std::nullopt;
        return window;
    }

    // True once the keyboard focus rests on a window that a program or the
    // window manager gave it. When the focused window is unmapped (a window
    // hidden while it has the focus), the server first moves the focus to the
    // window's parent, the window manager's frame, with nothing to revert to;
    // once the frame is unmapped too the focus is None, and the server drops
    // every key press (global shortcuts included) until the window manager
    // focuses another window. On a busy machine that takes a while.
    bool focus_settled()
    {
        Reply<xcb_get_input_focus_reply_t> reply(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr), &std::free);
        return reply && reply->focus != XCB_NONE && reply->revert_to != XCB_INPUT_FOCUS_NONE;
    }

    // The role GTK gives its windows (the host sets the window's label), or
    // "" for none.
    std::string role(xcb_window_t window) { return property(window, atom("WM_WINDOW_ROLE"), XCB_ATOM_STRING); }

    std::string title(xcb_window_t window) { return property(window, atom("_NET_WM_NAME"), atom("UTF8_STRING")); }

    // The role of the active window, "" when none is active.
    std::string active_role()
    {
        auto window = active_window();
        return window ? role(*window) : std::string();
    }

    // The role of the window holding the keyboard focus as the X server has
    // it, "" for none. The window manager's _NET_ACTIVE_WINDOW may still name
    // a window that has been hidden, until another one takes the focus. The
    // focus may sit on a window inside the one with the role (GTK's own focus
    // window).
    std::string focused_role()
    {
        Reply<xcb_get_input_focus_reply_t> reply(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr), &std::free);
        if (!reply)
            return {};
        xcb_window_t window = reply->focus;
        for (int depth = 0; depth < 8 && window != XCB_NONE && window != XCB_INPUT_FOCUS_POINTER_ROOT; ++depth) {
            if (window == m_screen->root)
                return {};
            if (auto found = role(window); !found.empty())
                return found;
            Reply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr), &std::free);
            if (!tree)
                return {};
            window = tree->parent;
        }
        return {};
    }

    std::optional<Geometry> geometry(xcb_window_t window)
    {
        Reply<xcb_get_geometry_reply_t> reply(
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr), &std::free);
        if (!reply)
            return std::nullopt;
        return Geometry { reply->width, reply->height };
    }

    // Asks the window manager to close the window, as its close button does.
    void close(xcb_window_t window)
    {
        xcb_client_message_event_t message {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atom("_NET_CLOSE_WINDOW");
        message.data.data32[0] = XCB_CURRENT_TIME;
        message.data.data32[1] = 2;  // from a pager: the user's own request
        xcb_send_event(m_connection, 0, m_screen->root,
            XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, reinterpret_cast<char const*>(&message));
        sync();
    }

private:
    template<typename T>
    using Reply = std::unique_ptr<T, decltype(&std::free)>;

    // Waits until the server has handled every request sent so far.
    void button(std::uint8_t type)
    {
        xcb_test_fake_input(m_connection, type, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }

    void sync() { std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    xcb_atom_t atom(char const* name)
    {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection,
            xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr), &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    std::string property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
    {
        Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(m_connection, xcb_get_property(m_connection, 0, window, name, type, 0, 4096), nullptr), &std::free);
        if (!reply)
            return {};
        return std::string(static_cast<char const*>(xcb_get_property_value(reply.get())),
            static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    }

    void load_keyboard()
    {
        auto const* setup = xcb_get_setup(m_connection);
        m_min_keycode = setup->min_keycode;
        auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
        Reply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(m_connection,
            xcb_get_keyboard_mapping(m_connection, m_min_keycode, count), nullptr), &std::free);
        if (!reply)
            return;
        m_per_keycode = reply->keysyms_per_keycode;
        auto const* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
        m_keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
    }

    std::optional<xcb_keycode_t> keycode(std::uint32_t keysym) const
    {
        for (std::size_t i = 0; m_per_keycode && i < m_keysyms.size(); ++i)
            if (m_keysyms[i] == keysym)
                return static_cast<xcb_keycode_t>(m_min_keycode + i / m_per_keycode);
        return std::nullopt;
    }

    xcb_connection_t* m_connection;
    xcb_screen_t* m_screen = nullptr;
    xcb_keycode_t m_min_keycode = 0;
    std::uint8_t m_per_keycode = 0;
    std::vector<xcb_keysym_t> m_keysyms;
    std::optional<xcb_keycode_t> m_spare;
};

}
