// The tray icon of the real program on a desktop whose notification area is an
// X system tray (XEmbed) and which has no StatusNotifierWatcher on the bus: a
// tray of the test's own embeds the icon, sizes it as trays do, and the test
// clicks it.

#include "child_process.h"
#include "temp_dir.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace kesmor::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t SYSTEM_TRAY_REQUEST_DOCK = 0;
constexpr std::uint32_t XEMBED_EMBEDDED_NOTIFY = 0;
constexpr std::uint32_t XEMBED_MAPPED = 1;
// The size the tray gives its icons.
constexpr std::uint16_t ICON_SIZE = 24;

// The system tray of freedesktop.org: owns the screen's tray selection, takes
// in each icon that asks to dock, gives it the tray's icon size and maps it
// while the icon's _XEMBED_INFO asks to be mapped. Events are handled when
// pump() is called.
class XSystemTray {
public:
    XSystemTray()
        : m_connection(xcb_connect(nullptr, &m_screen_number))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        auto roots = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < m_screen_number; ++i)
            xcb_screen_next(&roots);
        m_screen = roots.data;
        m_opcode = atom("_NET_SYSTEM_TRAY_OPCODE");
        m_xembed = atom("_XEMBED");
        m_xembed_info = atom("_XEMBED_INFO");
        m_pid = atom("_NET_WM_PID");
        m_window_type = atom("_NET_WM_WINDOW_TYPE");
        m_popup_menu = atom("_NET_WM_WINDOW_TYPE_POPUP_MENU");

        m_window = xcb_generate_id(m_connection);
        std::uint32_t values[] = { m_screen->black_pixel, 1 };
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, m_screen->root, 0, 0, 8 * ICON_SIZE,
            ICON_SIZE, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual,
            XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(m_connection, m_window);

        auto selection = atom(("_NET_SYSTEM_TRAY_S" + std::to_string(m_screen_number)).c_str());
        xcb_set_selection_owner(m_connection, m_window, selection, XCB_CURRENT_TIME);
        Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, selection), nullptr),
            &std::free);
        m_owner = owner && owner->owner == m_window;
        // Icons already waiting for a tray learn of this one.
        xcb_client_message_event_t manager {};
        manager.response_type = XCB_CLIENT_MESSAGE;
        manager.format = 32;
        manager.window = m_screen->root;
        manager.type = atom("MANAGER");
        manager.data.data32[0] = XCB_CURRENT_TIME;
        manager.data.data32[1] = selection;
        manager.data.data32[2] = m_window;
        xcb_send_event(m_connection, 0, m_screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
            reinterpret_cast<char const*>(&manager));
        xcb_flush(m_connection);
    }
    ~XSystemTray() { xcb_disconnect(m_connection); }
    XSystemTray(XSystemTray const&) = delete;
    XSystemTray& operator=(XSystemTray const&) = delete;

    bool owns_the_tray() const { return m_owner; }

    void pump()
    {
        while (auto* raw = xcb_poll_for_event(m_connection)) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(raw, &std::free);
            auto type = event->response_type & 0x7f;
            if (type == XCB_CLIENT_MESSAGE) {
                auto const& message = *reinterpret_cast<xcb_client_message_event_t*>(raw);
                if (message.type == m_opcode && message.data.data32[1] == SYSTEM_TRAY_REQUEST_DOCK)
                    dock(message.data.data32[2]);
            } else if (type == XCB_PROPERTY_NOTIFY) {
                auto const& change = *reinterpret_cast<xcb_property_notify_event_t*>(raw);
                if (change.atom == m_xembed_info)
                    follow_info(change.window);
            }
        }
        xcb_flush(m_connection);
    }

    // The icon of that process that the tray shows, if any.
    std::optional<xcb_window_t> shown_icon_of(pid_t pid)
    {
        for (auto icon : m_icons)
            if (viewable(icon) && cardinal(icon, m_pid) == static_cast<std::uint32_t>(pid))
                return icon;
        return std::nullopt;
    }

    // Whether that process shows a popup menu, as an icon's click opens.
    bool shows_a_menu(pid_t pid)
    {
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_screen->root), nullptr), &std::free);
        if (!tree)
            return false;
        auto const* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
            if (viewable(children[i]) && cardinal(children[i], m_pid) == static_cast<std::uint32_t>(pid)
                && atom_property(children[i], m_window_type) == m_popup_menu)
                return true;
        return false;
    }

private:
    template<typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

    bool viewable(xcb_window_t window)
    {
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr),
            &std::free);
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    void dock(xcb_window_t icon)
    {
        std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, icon, XCB_CW_EVENT_MASK, &events);
        auto x = static_cast<std::int16_t>(m_icons.size() * ICON_SIZE);
        xcb_reparent_window(m_connection, icon, m_window, x, 0);
        std::uint32_t size[] = { ICON_SIZE, ICON_SIZE };
        xcb_configure_window(m_connection, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        xcb_client_message_event_t embedded {};
        embedded.response_type = XCB_CLIENT_MESSAGE;
        embedded.format = 32;
        embedded.window = icon;
        embedded.type = m_xembed;
        embedded.data.data32[0] = XCB_CURRENT_TIME;
        embedded.data.data32[1] = XEMBED_EMBEDDED_NOTIFY;
        embedded.data.data32[3] = m_window;
        xcb_send_event(m_connection, 0, icon, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char const*>(&embedded));
        m_icons.push_back(icon);
        follow_info(icon);
    }

    // The second word of _XEMBED_INFO holds the flags; the icon asks to be
    // shown with XEMBED_MAPPED.
    void follow_info(xcb_window_t icon)
    {
        Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(
                m_connection, xcb_get_property(m_connection, 0, icon, m_xembed_info, m_xembed_info, 0, 2), nullptr),
            &std::free);
        if (!reply || xcb_get_property_value_length(reply.get()) < 8)
            return;
        auto const* words = static_cast<std::uint32_t const*>(xcb_get_property_value(reply.get()));
        if (words[1] & XEMBED_MAPPED)
            xcb_map_window(m_connection, icon);
        else
            xcb_unmap_window(m_connection, icon);
    }

    // The first 32-bit word of a property of that type, 0 when it has none.
    std::uint32_t word(xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
    {
        Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(
                m_connection, xcb_get_property(m_connection, 0, window, name, type, 0, 1), nullptr),
            &std::free);
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
            return 0;
        return *static_cast<std::uint32_t const*>(xcb_get_property_value(reply.get()));
    }
    std::uint32_t cardinal(xcb_window_t window, xcb_atom_t name) { return word(window, name, XCB_ATOM_CARDINAL); }
    xcb_atom_t atom_property(xcb_window_t window, xcb_atom_t name) { return word(window, name, XCB_ATOM_ATOM); }

    xcb_atom_t atom(char const* name)
    {
        Reply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(m_connection,
                xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    int m_screen_number = 0;
    xcb_connection_t* m_connection;
    xcb_screen_t* m_screen = nullptr;
    xcb_window_t m_window = XCB_NONE;
    bool m_owner = false;
    xcb_atom_t m_opcode = XCB_ATOM_NONE, m_xembed = XCB_ATOM_NONE, m_xembed_info = XCB_ATOM_NONE,
               m_pid = XCB_ATOM_NONE;
    xcb_atom_t m_window_type = XCB_ATOM_NONE, m_popup_menu = XCB_ATOM_NONE;
    std::vector<xcb_window_t> m_icons;
};

class TrayInAnXSystemTray : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tray.owns_the_tray());
        program.emplace(ChildProcess::Options { .argv = { KESMOR_PROGRAM },
            .env = { { "HOME", (root / "home").string() }, { "XDG_DATA_HOME", (root / "data").string() },
                { "XDG_CONFIG_HOME", (root / "config").string() }, { "XDG_CACHE_HOME", (root / "cache").string() } },
            .output_folder = root / "output" });
        ASSERT_TRUE(until([&] { return tray.shown_icon_of(program->pid()).has_value(); }, 30s)) << program->standard_error();
    }

    // The tray handles what came before each look.
    template<typename Condition>
    bool until(Condition condition, std::chrono::milliseconds limit)
    {
        return wait_until([&] {
            tray.pump();
            return condition();
        }, limit);
    }

    // Clicks the middle of the icon with a button, as the user's mouse does.
    void click_icon(int button)
    {
        auto icon = tray.shown_icon_of(program->pid());
        ASSERT_TRUE(icon);
        auto middle = std::to_string(ICON_SIZE / 2);
        auto clicked = run_command({ "xdotool", "mousemove", "--window", std::to_string(*icon), middle, middle, "click", std::to_string(button) });
        ASSERT_EQ(clicked.status, 0) << clicked.output;
    }

    bool focused()
    {
        auto active = run_command({ "xdotool", "getactivewindow", "getwindowpid" });
        return active.status == 0 && active.output == std::to_string(program->pid());
    }

    TempDir root;
    XSystemTray tray;
    std::optional<ChildProcess> program;
};

// GTK renaming a shown tray icon (which the library's own fallback does)
// realizes its window anew, and once a tray has embedded and sized the first
// window, the new one's first map thaws updates never frozen for it.
TEST_F(TrayInAnXSystemTray, EmbedsTheIconWithoutACriticalAndAMiddleClickShowsTheSpotlight)
{
    click_icon(2);
    // The click reached the program after the icon's map, so whatever the
    // embedding printed is in its output once the click has shown the
    // spotlight.
    ASSERT_TRUE(until([&] { return focused(); }, 10s)) << program->standard_error();
    EXPECT_EQ(program->standard_error().find("CRITICAL"), std::string::npos) << program->standard_error();
}

TEST_F(TrayInAnXSystemTray, AClickOpensTheMenu)
{
    click_icon(1);
    EXPECT_TRUE(until([&] { return tray.shows_a_menu(program->pid()); }, 10s)) << program->standard_error();
}

}
}
