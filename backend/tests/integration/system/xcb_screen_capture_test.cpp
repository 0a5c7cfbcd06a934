/*
 * Checks screen capture pixel by pixel: the fixture draws a grid of known colours in a window, and
 * the tests look for them in the captured image. One test goes through the screenshot command and
 * decodes the PNG data URL it answers with, while the others capture a rectangle directly. Setup
 * has to map the window, wait for its exposure, draw and then sync, in that order, or a capture
 * could miss the pattern.
 */
#include "commands/system/system_commands.h"
#include "platform/active_window.h"
#include "platform/screen_capture.h"
#include "platform/system_platform.h"

#include "child_process.h"
#include "png_data_url.h"
#include "x_test_client.h"

#include <gtest/gtest.h>

#include <array>

namespace kesmor::testing {
namespace {

using namespace std::chrono_literals;

struct Colour {
    std::uint8_t r, g, b;
};

// A 4 by 3 grid of cells of known colours, drawn at a known place: across the
// middle of the screen, where the strips in which a full-screen capture is
// read meet.
constexpr std::int16_t LEFT = 101;
// With cells of 16 pixels the grid covers x 101 to 164 and y 521 to 568, so the screen must be at
// least 165 by 569 pixels to show all of it.
constexpr std::int16_t TOP = 521;
constexpr std::uint16_t CELL = 16;
// Rows first, then columns. A cell such as 18, 52, 86 has three different channels, so an exchange
// of red and blue shows, which black, white and grey could not reveal.
constexpr std::array<std::array<Colour, 4>, 3> GRID { {
    { { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 255, 255, 255 } } },
    { { { 0, 0, 0 }, { 18, 52, 86 }, { 254, 1, 128 }, { 200, 200, 7 } } },
    { { { 1, 2, 3 }, { 128, 128, 128 }, { 0, 255, 255 }, { 99, 0, 171 } } },
} };

class XcbScreenCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_x.connected());
        auto const& screen = m_x.screen();
        // The drawing below writes pixel values for the usual 24-bit layout.
        ASSERT_GE(screen.root_depth, 24);
        m_window = m_x.create_window(LEFT, TOP, CELL * 4, CELL * 3, true, XCB_EVENT_MASK_EXPOSURE);
        xcb_map_window(m_x.connection(), m_window);
        xcb_flush(m_x.connection());
        // What is drawn before the window is viewable can be lost, since X need not keep its
        // contents. Each poll takes at most one event from the queue and drops those that are not
        // Expose.
        bool exposed = wait_until(
            [&] {
                // XCB hands over an event allocated with malloc, or null when none waits; free is
                // the matching release and is not called for null.
                std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(xcb_poll_for_event(m_x.connection()), &std::free);
                // The top bit only marks events sent by another client, so it is masked off before
                // the type is compared.
                return event && (event->response_type & 0x7f) == XCB_EXPOSE;
            },
            10s);
        ASSERT_TRUE(exposed);

        xcb_gcontext_t gc = xcb_generate_id(m_x.connection());
        xcb_create_gc(m_x.connection(), gc, m_window, 0, nullptr);
        for (std::size_t row = 0; row < GRID.size(); ++row)
            for (std::size_t column = 0; column < GRID[row].size(); ++column) {
                auto const& c = GRID[row][column];
                // Packs the channels as 0xRRGGBB: 18, 52, 86 becomes 0x123456.
                std::uint32_t pixel = (std::uint32_t(c.r) << 16) | (std::uint32_t(c.g) << 8) | c.b;
                xcb_change_gc(m_x.connection(), gc, XCB_GC_FOREGROUND, &pixel);
                // Relative to the window, not the screen: row 1, column 2 starts at 32,16.
                xcb_rectangle_t cell { static_cast<std::int16_t>(column * CELL), static_cast<std::int16_t>(row * CELL), CELL, CELL };
                xcb_poly_fill_rectangle(m_x.connection(), m_window, gc, 1, &cell);
            }
        xcb_free_gc(m_x.connection(), gc);
        m_x.sync();
    }

    void TearDown() override
    {
        xcb_destroy_window(m_x.connection(), m_window);
        m_x.sync();
    }

    XTestClient m_x;
    xcb_window_t m_window = 0;
    std::unique_ptr<platform::ActiveWindow> m_active_window = platform::make_active_window();
    std::unique_ptr<platform::ScreenCapture> m_screen = platform::make_screen_capture();
};

TEST_F(XcbScreenCaptureTest, ScreenshotShowsTheDrawnPattern)
{
    auto monitors = m_screen->monitors();
    ASSERT_TRUE(monitors.ok()) << monitors.error().message;
    ASSERT_FALSE(monitors->empty());
    auto const& first = monitors->front();
    // The test relies on a desktop whose first monitor is as large as the whole X screen.
    EXPECT_EQ(first.width, m_x.screen().width_in_pixels);
    EXPECT_EQ(first.height, m_x.screen().height_in_pixels);

    commands::system::SystemContext context { *m_active_window, *m_screen };
    auto answer = commands::system::capture_screenshot(context);
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    auto image = decode_png_data_url(answer->get<std::string>());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->channels_in_file, 4);
    ASSERT_EQ(image->width, static_cast<int>(first.width));
    ASSERT_EQ(image->height, static_cast<int>(first.height));

    for (std::size_t row = 0; row < GRID.size(); ++row)
        for (std::size_t column = 0; column < GRID[row].size(); ++column) {
            auto const& c = GRID[row][column];
            std::vector<std::uint8_t> expected { c.r, c.g, c.b, 255 };
            // Image positions count from the monitor's corner, while LEFT and TOP count from the
            // screen's, so the monitor's origin is taken off. On a monitor at x 0, column 2 starts
            // at 101 + 32 = 133.
            int x = LEFT - first.x + static_cast<int>(column * CELL);
            int y = TOP - first.y + static_cast<int>(row * CELL);
            // The corners of each cell, so an offset of one pixel shows.
            for (auto [dx, dy] : { std::pair { 0, 0 }, { CELL - 1, 0 }, { 0, CELL - 1 }, { CELL - 1, CELL - 1 } })
                EXPECT_EQ(image->pixel(x + dx, y + dy), expected) << "cell " << row << "," << column << " at +" << dx << ",+" << dy;
        }
}

// A monitor that does not start at the origin of the screen.
TEST_F(XcbScreenCaptureTest, CaptureOfARegionStartsAtItsCorner)
{
    auto image = m_screen->capture({ LEFT, TOP, CELL * 4, CELL * 3 });
    ASSERT_TRUE(image.ok()) << image.error().message;
    // Four bytes per pixel and no padding between rows: 64 * 48 * 4 = 12288 bytes.
    ASSERT_EQ(image->pixels.size(), std::size_t(CELL) * 4 * CELL * 3 * 4);
    auto at = [&](int x, int y) {
        // For the last pixel, 63,47, the offset is (47 * 64 + 63) * 4 = 12284, whose four bytes
        // end exactly at the size asserted above.
        auto const* p = &image->pixels[(std::size_t(y) * CELL * 4 + x) * 4];
        return std::vector<std::uint8_t> { p[0], p[1], p[2], p[3] };
    };
    EXPECT_EQ(at(0, 0), (std::vector<std::uint8_t> { 255, 0, 0, 255 }));
    EXPECT_EQ(at(CELL * 4 - 1, CELL * 3 - 1), (std::vector<std::uint8_t> { 99, 0, 171, 255 }));
}

TEST_F(XcbScreenCaptureTest, MonitorOutsideTheScreenFailsToCapture)
{
    // On a screen narrower than 30640 pixels this rectangle is not inside the root window, which X
    // refuses with BadMatch; the error's name has to reach the message.
    auto image = m_screen->capture({ 30000, 0, 640, 480 });
    ASSERT_FALSE(image.ok());
    EXPECT_NE(image.error().message.find("BadMatch"), std::string::npos) << image.error().message;
}

}
}
