// capture_screenshot on the real desktop: windows of the tests' own, managed
// by the window manager, found by their titles and read from the screen.
#include "commands/tools/desktop_tool_context.h"
#include "commands/tools/native_tool_context.h"
#include "commands/tools/screenshot_tool.h"
#include "commands/tools/tool_result_cache.h"
#include "platform/accessibility.h"
#include "platform/active_window.h"
#include "platform/desktop_windows.h"
#include "platform/screen_capture.h"
#include "platform/system_platform.h"

#include "../system/x_test_client.h"
#include "child_process.h"
#include "fake_accessibility.h"
#include "fake_user_folders.h"
#include "png_data_url.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <xcb/xcb_icccm.h>

namespace kesmor::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Quotes of both kinds, a multi-byte ’ and $(x) are characters that a shell, a pattern or a
// byte-cutting search would alter, so finding this title shows that it is matched as plain text.
constexpr char const* RED_TITLE = "a'b’\"$(x)";

// Joins a raw X client, which makes the windows, to the real window list and screen capture under
// test. Only accessibility and the user folders are fakes. A failed connection in SetUp keeps the
// test body from running.
class ScreenshotToolTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_x.connected()); }

    void TearDown() override
    {
        // Two tests use RED_TITLE and the lookup goes by title, so a window left behind could be
        // found in place of the next test's own.
        for (auto window : m_windows)
            xcb_destroy_window(m_x.connection(), window);
        m_x.sync();
    }

    // A red window managed by the window manager, placed where it asks to be.
    xcb_window_t red_window(std::string const& title, std::int16_t x, std::int16_t y)
    {
        xcb_window_t window = xcb_generate_id(m_x.connection());
        // The X server paints the background pixel itself, so the window shows red with no drawing
        // or expose handling here.
        std::uint32_t values[] = { 0xFF0000 };
        xcb_create_window(m_x.connection(), XCB_COPY_FROM_PARENT, window, m_x.root(), x, y, 300, 200, 0,
            XCB_WINDOW_CLASS_INPUT_OUTPUT, m_x.screen().root_visual, XCB_CW_BACK_PIXEL, values);
        // Title and position hints are set before the window is mapped, because the window manager
        // reads them when it takes the window in.
        m_x.set_property(window, m_x.atom("_NET_WM_NAME"), m_x.atom("UTF8_STRING"), title);
        xcb_size_hints_t hints {};
        // The 1 marks the position as chosen by the user, which window managers tend to respect
        // over their own placement.
        xcb_icccm_size_hints_set_position(&hints, 1, x, y);
        xcb_icccm_set_wm_normal_hints(m_x.connection(), window, &hints);
        xcb_map_window(m_x.connection(), window);
        m_x.sync();
        // Recorded before the wait, so TearDown destroys the window even when it is never managed
        // in time.
        m_windows.push_back(window);
        // Mapping only asks the window manager to act, so the list, the map state and the frame
        // follow later. EXPECT is used since ASSERT cannot return from a function that yields a
        // value.
        EXPECT_TRUE(wait_until([&] { return managed(window); }, 10s)) << title;
        return window;
    }

    // In the window manager's list, shown, with its frame drawn.
    bool managed(xcb_window_t window)
    {
        auto list = m_x.client_list();
        if (std::find(list.begin(), list.end(), window) == list.end())
            return false;
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
            xcb_get_window_attributes_reply(m_x.connection(), xcb_get_window_attributes(m_x.connection(), window), nullptr),
            &std::free);
        // Viewable means that the window and all its ancestors are mapped, so a minimised window
        // fails here though it is still listed. A null reply, as for a window already gone, counts
        // as not managed.
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && frame_of(window).has_value();
    }

    // The window manager's frame around the window: the window it was put in.
    std::optional<platform::ScreenRect> frame_of(xcb_window_t window)
    {
        auto* c = m_x.connection();
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr), &std::free);
        // A parent that is still the root means the window has not been put in a frame yet, so
        // callers can poll until there is a value.
        if (!tree || tree->parent == m_x.root())
            return std::nullopt;
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> frame(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, tree->parent), nullptr), &std::free);
        if (!frame)
            return std::nullopt;
        // X gives the width and height without the border, but x and y at its outer corner. Adding
        // the border twice covers the whole frame: a width of 300 with a border of 1 gives 302.
        return platform::ScreenRect { frame->x, frame->y, frame->width + 2 * frame->border_width,
            frame->height + 2 * frame->border_width };
    }

    // The title reaches the tool through the shared cell, not the arguments, which stay empty. A
    // failed capture is reported here and gives an empty object, so a later at() on it throws and
    // ends the test.
    json shot(std::string const& title)
    {
        m_title.set(title);
        auto record = tools::capture_screenshot(json::object(), m_context);
        EXPECT_TRUE(record.ok()) << record.error().message;
        return record.ok() ? record.value() : json::object();
    }

    XTestClient m_x;
    std::vector<xcb_window_t> m_windows;
    std::unique_ptr<platform::ActiveWindow> m_active_window = platform::make_active_window();
    std::unique_ptr<platform::DesktopWindows> m_desktop_windows = platform::make_desktop_windows();
    std::unique_ptr<platform::ScreenCapture> m_screen = platform::make_screen_capture();
    platform::FakeAccessibility m_accessibility;
    app::LockedCell<std::string> m_title { "" };
    // Must stay below the members it is built from, as members are constructed in order of
    // declaration. It sees titles that shot() sets after construction, so m_title has to outlive
    // it.
    tools::DesktopToolContext m_desktop { m_title, *m_active_window, platform::make_input, m_accessibility,
        *m_desktop_windows, *m_screen };
    platform::FakeUserFolders m_folders = platform::FakeUserFolders::under("/nonexistent");
    tools::ToolResultCache m_cache;
    tools::NativeToolContext m_context { .user_folders = m_folders, .cache = m_cache, .desktop = &m_desktop };
};

// Uses thresholds because JPEG shifts colours slightly. The limits on green and blue matter too:
// white (255, 255, 255) passes the first test but fails the others. The pixel needs at least three
// channels.
bool reddish(std::vector<std::uint8_t> const& pixel)
{
    return pixel[0] > 200 && pixel[1] < 60 && pixel[2] < 60;
}

TEST_F(ScreenshotToolTest, FindsTheWindowByItsWholeTitleOrAPartOfItAndReadsItsFrame)
{
    auto window = red_window(RED_TITLE, 400, 300);
    // The expected values come from the frame, not from the 300x200 asked for, since the capture
    // includes the window manager's decorations.
    auto frame = frame_of(window);
    ASSERT_TRUE(frame);
    for (auto const& title : { std::string(RED_TITLE), std::string("b’\"$") }) {
        auto record = shot(title);
        EXPECT_EQ(record.at("offset_x"), frame->x) << title;
        EXPECT_EQ(record.at("offset_y"), frame->y) << title;
        EXPECT_EQ(record.at("width"), frame->width) << title;
        EXPECT_EQ(record.at("height"), frame->height) << title;
        // The record repeats the title that was searched for, so the partial search yields the
        // part and not the window's full title.
        EXPECT_EQ(record.at("window_title"), title);
        auto image = decode_jpeg_data_url(record.at("screenshot").get<std::string>());
        ASSERT_TRUE(image) << title;
        EXPECT_EQ(image->width, frame->width);
        EXPECT_EQ(image->height, frame->height);
        EXPECT_TRUE(reddish(image->pixel(image->width / 2, image->height / 2))) << title;
    }
}

TEST_F(ScreenshotToolTest, AWindowHalfOffTheScreenIsBlackBeyondTheEdge)
{
    int screen_width = m_x.screen().width_in_pixels;
    auto window = red_window(RED_TITLE, 100, 200);
    // Moved by its program once shown, as a window manager lets it be.
    std::uint32_t place[] = { std::uint32_t(screen_width - 150), 200 };
    xcb_configure_window(m_x.connection(), window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
    m_x.sync();
    // The move goes through the window manager, which may delay or refuse it. Without a frame past
    // the edge, the check for black would prove nothing.
    ASSERT_TRUE(wait_until([&] { auto f = frame_of(window); return f && f->x + f->width > screen_width; }, 10s))
        << "the window manager kept the window on the screen";
    auto frame = frame_of(window);
    ASSERT_TRUE(frame);
    auto record = shot(RED_TITLE);
    EXPECT_EQ(record.at("offset_x"), frame->x);
    auto image = decode_jpeg_data_url(record.at("screenshot").get<std::string>());
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, frame->width);
    // Both columns count from the frame's left edge. With a screen 1920 wide and a frame 300 wide
    // at x 1770, 150 columns are visible: inside is 75, the middle of the visible part, and beyond
    // is 150 + 150 / 2 = 225, the middle of the hidden part.
    int inside = (screen_width - frame->x) / 2;
    int beyond = screen_width - frame->x + (frame->x + frame->width - screen_width) / 2;
    EXPECT_TRUE(reddish(image->pixel(inside, image->height / 2)));
    auto black = image->pixel(beyond, image->height / 2);
    // A sum below 60 leaves room for JPEG noise around pure black.
    EXPECT_LT(black[0] + black[1] + black[2], 60);
}

TEST_F(ScreenshotToolTest, FallsBackToTheFirstMonitorWhenTheWindowIsMissingOrHidden)
{
    auto monitors = m_screen->monitors();
    ASSERT_TRUE(monitors.ok() && !monitors->empty());
    auto const& first = monitors->front();

    auto missing = shot("no window has this title");
    EXPECT_EQ(missing.at("width"), first.width);
    EXPECT_EQ(missing.at("height"), first.height);
    EXPECT_EQ(missing.at("message"),
        fmt::format("Full screen captured ({}x{}). Window 'no window has this title' not found.", first.width, first.height));
    auto picture = decode_jpeg_data_url(missing.at("screenshot").get<std::string>());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 1024);
    // The record keeps the monitor's size while the picture is scaled to 1024 wide. The height is
    // cut, not rounded: 1920x1080 gives 576, and 1366x768 gives 575 from 575.7.
    EXPECT_EQ(picture->height, static_cast<int>(first.height * 1024.0f / first.width));

    // Minimised: still listed, no longer shown.
    auto window = red_window("Kesmor hidden window", 100, 100);
    // The ICCCM request to minimise: a client message about the window, sent to the root with the
    // substructure masks so that it reaches the window manager.
    xcb_client_message_event_t iconify {};
    iconify.response_type = XCB_CLIENT_MESSAGE;
    iconify.format = 32;
    iconify.window = window;
    iconify.type = m_x.atom("WM_CHANGE_STATE");
    iconify.data.data32[0] = XCB_ICCCM_WM_STATE_ICONIC;
    xcb_send_event(m_x.connection(), 0, m_x.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<char const*>(&iconify));
    m_x.sync();
    ASSERT_TRUE(wait_until(
        [&] {
            // Waits on the same window list that the tool is given, so the capture cannot start
            // while that list still shows the window.
            auto list = m_desktop_windows->list();
            return list.ok()
                && std::any_of(list->begin(), list->end(), [&](auto const& w) { return w.id == window && !w.viewable; });
        },
        10s));
    auto hidden = shot("Kesmor hidden window");
    // A window that is found but hidden gets another message than a missing one, and no
    // window_title, as the picture does not show that window.
    EXPECT_EQ(hidden.at("message"), "Full screen fallback");
    EXPECT_FALSE(hidden.contains("window_title"));
    EXPECT_EQ(hidden.at("width"), first.width);
}

}
}
