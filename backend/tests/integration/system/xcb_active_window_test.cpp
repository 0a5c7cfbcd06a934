/*
 * Drives the foreground-title probe against a live X server and window manager. The fixture
 * creates titled windows through an X connection of its own, waits until the window manager
 * reports one of them as active, and compares the title the probe then reads. Teardown destroys
 * the windows collected on the way. The last test goes without the fixture, since it needs a
 * display that cannot be reached.
 */
#include "platform/active_window.h"
#include "platform/system_platform.h"

#include "child_process.h"
#include "x_test_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace kesmor::testing {
namespace {

using namespace std::chrono_literals;

class XcbActiveWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_x.connected());
        m_saved_active = m_x.active_window();
    }

    void TearDown() override
    {
        // Leave the shared desktop as the window manager left it.
        for (auto window : m_windows)
            xcb_destroy_window(m_x.connection(), window);
        // Only write_root_active() sets the flag. Otherwise the property belongs to the window
        // manager, and writing the saved value could overwrite a newer one.
        if (m_wrote_root && m_saved_active)
            m_x.set_window_property(m_x.root(), m_x.atom("_NET_ACTIVE_WINDOW"), *m_saved_active);
        m_x.sync();
    }

    // A mapped window with the given titles that the window manager has made
    // the active one.
    xcb_window_t active_window_titled(std::optional<std::string> net_wm_name, std::optional<std::string> wm_name,
        xcb_atom_t wm_name_type = XCB_ATOM_STRING)
    {
        auto window = m_x.create_window(200, 200, 300, 200);
        m_windows.push_back(window);
        if (net_wm_name)
            m_x.set_property(window, m_x.atom("_NET_WM_NAME"), m_x.atom("UTF8_STRING"), *net_wm_name);
        if (wm_name)
            m_x.set_property(window, XCB_ATOM_WM_NAME, wm_name_type, *wm_name);
        xcb_map_window(m_x.connection(), window);
        m_x.sync();
        // Activation is asked for again at each poll, because a window manager may not manage a
        // freshly mapped window yet and a single early request could be lost.
        bool active = wait_until(
            [&] {
                m_x.request_activation(window);
                return m_x.active_window() == window;
            },
            10s);
        EXPECT_TRUE(active) << "the window manager did not activate the test window";
        return window;
    }

    void write_root_active(xcb_window_t window)
    {
        m_wrote_root = true;
        m_x.set_window_property(m_x.root(), m_x.atom("_NET_ACTIVE_WINDOW"), window);
        m_x.sync();
    }

    // A failed probe is recorded here and also returned as "<failed>", so the caller's comparison
    // fails too. error() is evaluated only when the expectation does not hold.
    std::string probe()
    {
        auto title = m_probe->foreground_title();
        EXPECT_TRUE(title.ok()) << title.error().message;
        return title.ok() ? title.value() : "<failed>";
    }

    XTestClient m_x;
    std::unique_ptr<platform::ActiveWindow> m_probe = platform::make_active_window();
    std::vector<xcb_window_t> m_windows;
    std::optional<xcb_window_t> m_saved_active;
    bool m_wrote_root = false;
};

TEST_F(XcbActiveWindowTest, Utf8TitleWithInvalidBytesIsReplacedAndPreferredToTheLegacyName)
{
    // The byte ff never occurs in UTF-8, and c3 opens a two-byte sequence that the following space
    // breaks off. Each is expected to become one U+FFFD (EF BF BD), and the outer spaces to be
    // trimmed.
    active_window_titled("  Relatório \xff 東京 caf\xc3  ", "legacy name");
    EXPECT_EQ(probe(), "Relatório \xEF\xBF\xBD 東京 caf\xEF\xBF\xBD");
}

TEST_F(XcbActiveWindowTest, LegacyNameStandsInForAMissingUtf8Title)
{
    // The property type decides the decoding. As STRING the text is Latin-1, where e9 is é and e8
    // is è; as UTF8_STRING, in the second window, e2 80 94 is one dash and not three characters.
    active_window_titled(std::nullopt, "Caf\xe9 cr\xe8me");
    EXPECT_EQ(probe(), "Café crème");
    active_window_titled(std::nullopt, "Notas \xe2\x80\x94 ok", m_x.atom("UTF8_STRING"));
    EXPECT_EQ(probe(), "Notas — ok");
}

TEST_F(XcbActiveWindowTest, UntitledWindowHasTheEmptyTitle)
{
    active_window_titled(std::nullopt, std::nullopt);
    EXPECT_EQ(probe(), "");
}

// The window manager still names a window that was destroyed after it was
// announced, which is what the probe meets when the window goes between its
// two reads.
TEST_F(XcbActiveWindowTest, WindowDestroyedBeforeItsTitleIsReadGivesTheEmptyTitle)
{
    auto window = active_window_titled("Short-lived", std::nullopt);
    xcb_destroy_window(m_x.connection(), window);
    // Taken off the list so that teardown does not destroy the same id a second time.
    std::erase(m_windows, window);
    m_x.sync();
    // Once the window manager has let the window go, name the dead window again.
    ASSERT_TRUE(wait_until(
        [&] {
            auto managed = m_x.client_list();
            return std::ranges::find(managed, window) == managed.end();
        },
        10s));
    write_root_active(window);
    EXPECT_EQ(probe(), "");

    // The null window is how the property says that nothing is active, which must read as an empty
    // title and not as an error.
    write_root_active(XCB_WINDOW_NONE);
    EXPECT_EQ(probe(), "");
}

// The tracker thread and the command worker probe at the same time.
TEST_F(XcbActiveWindowTest, ProbesFromSeveralThreadsAtOnce)
{
    active_window_titled("Shared", std::nullopt);
    std::atomic<int> matches = 0;
    std::vector<std::jthread> threads;
    // Four threads of 50 probes make the 200 matches expected below; one failed or wrong title
    // leaves the count short.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                auto title = m_probe->foreground_title();
                if (title.ok() && title.value() == "Shared")
                    ++matches;
            }
        });
    // Destroying a jthread joins it, so the count is final before it is compared.
    threads.clear();
    EXPECT_EQ(matches, 200);
}

TEST(XcbActiveWindow, UnreachableDisplayFails)
{
    char const* saved = std::getenv("DISPLAY");
    // Copied, because the setenv below may invalidate the pointer that getenv returned.
    std::string display = saved ? saved : "";
    setenv("DISPLAY", ":999", 1);
    auto title = platform::make_active_window()->foreground_title();
    // DISPLAY is shared by the whole process and must be put back before the assertions, as a
    // failing ASSERT_FALSE leaves the function at once.
    setenv("DISPLAY", display.c_str(), 1);
    ASSERT_FALSE(title.ok());
    EXPECT_EQ(title.error().message, "cannot connect to the X display \":999\": the X server cannot be reached");
}

}
}
