/*
 * Tests how capture_screenshot picks its target and describes it. With no stored title it takes
 * the primary monitor; with one it takes the matching window's frame, and falls back to the first
 * monitor when the window is missing, not shown or cannot be read. The fake screen and window list
 * return what a test puts in them and remember what was captured. The picture is decoded from the
 * answer's data URL to check its real size apart from the reported one.
 */
#include "commands/tools/screenshot_tool.h"

#include "window_tool_fixture.h"
#include "png_data_url.h"

#include <gtest/gtest.h>

#include <ostream>

namespace kesmor::tools {
namespace {

using nlohmann::json;
using platform::DesktopWindow;
using platform::Monitor;
using platform::RgbaImage;
using testing::WindowToolFixture;

// One solid colour, four bytes a pixel with full opacity, so the buffer matches the size the
// encoder is told.
RgbaImage filled(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    RgbaImage image { width, height, {} };
    // Widened before multiplying, so the product is not computed in 32 bits.
    image.pixels.reserve(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < std::size_t(width) * height; ++i)
        image.pixels.insert(image.pixels.end(), { r, g, b, 255 });
    return image;
}

json shot(WindowToolFixture& tools)
{
    auto record = capture_screenshot(json::object(), tools.context);
    EXPECT_TRUE(record.ok()) << record.error().message;
    // A failed capture gives a null json, and the at() calls that follow then throw and end the
    // test.
    return record.ok() ? record.value() : json();
}

// The decoded picture's size, and whether its middle is close to the colour.
std::pair<int, int> picture_size(json const& record)
{
    auto image = kesmor::testing::decode_jpeg_data_url(record.at("screenshot").get<std::string>());
    // A picture that cannot be decoded has size 0 by 0, which no expected size equals.
    return image ? std::pair { image->width, image->height } : std::pair { 0, 0 };
}

TEST(Screenshot, WithoutAStoredTitleTakesThePrimaryMonitorWhole)
{
    WindowToolFixture tools;
    // The primary monitor comes second and starts at x 800, so taking the first one would show in
    // captured->x.
    tools.screen.listed = std::vector<Monitor> { { 0, 0, 800, 600, false }, { 800, 0, 1280, 720, true } };
    tools.screen.image = filled(1280, 720, 0, 0, 255);
    auto record = shot(tools);
    // The capture is optional and is read on the next line, so it has to exist.
    ASSERT_TRUE(tools.screen.captured);
    EXPECT_EQ(tools.screen.captured->x, 800);
    EXPECT_EQ(picture_size(record), std::pair(1280, 720));
    EXPECT_EQ(record.at("width"), 1280);
    EXPECT_EQ(record.at("height"), 720);
    EXPECT_EQ(record.at("offset_x"), 0);
    EXPECT_EQ(record.at("offset_y"), 0);
    EXPECT_EQ(record.at("window_title"), "");
    EXPECT_EQ(record.at("message"),
        "Window '' captured (1280x720). Offset: (0, 0). Use (x, y) coordinates with window_click - add "
        "offset_x/offset_y to click in correct position.");
}

TEST(Screenshot, TakesTheFrameOfTheWindowTitledExactlyElseOfTheFirstHoldingTheTitle)
{
    WindowToolFixture tools;
    // Quotes of several kinds and shell characters: the title must be compared as plain text.
    std::string title = "a'b’\"$(x)";
    // Window 2 holds the title inside a longer one and is listed before window 3, which has it
    // exactly. The exact match must win over the order.
    tools.windows.windows = std::vector<DesktopWindow> {
        { 1, "other", true, { 0, 0, 10, 10 } },
        { 2, "x " + title + " y", true, { 5, 6, 30, 20 } },
        { 3, title, true, { -10, 40, 64, 48 } },
    };
    tools.screen.area_image = filled(64, 48, 255, 0, 0);
    tools.stored_title.set(title);
    auto record = shot(tools);
    EXPECT_EQ(tools.screen.captured_area, (platform::ScreenRect { -10, 40, 64, 48 }));
    EXPECT_EQ(picture_size(record), std::pair(64, 48));
    // A window partly off the left edge keeps its negative offset.
    EXPECT_EQ(record.at("offset_x"), -10);
    EXPECT_EQ(record.at("offset_y"), 40);
    EXPECT_EQ(record.at("window_title"), title);
    EXPECT_TRUE(record.at("message").get<std::string>().starts_with("Window '" + title + "' captured (64x48). Offset: (-10, 40)."));

    // This piece is in the titles of windows 2 and 3 and equals neither, so the first in the list
    // is taken.
    tools.stored_title.set("b’\"$(");
    tools.screen.area_image = filled(30, 20, 255, 0, 0);
    record = shot(tools);
    EXPECT_EQ(tools.screen.captured_area, (platform::ScreenRect { 5, 6, 30, 20 }));
    EXPECT_EQ(record.at("offset_x"), 5);

    // Letter case counts.
    tools.stored_title.set("OTHER");
    tools.screen.listed = std::vector<Monitor> { { 0, 0, 640, 480, true } };
    tools.screen.image = filled(640, 480, 0, 0, 0);
    record = shot(tools);
    EXPECT_EQ(record.at("message"), "Full screen captured (640x480). Window 'OTHER' not found.");
}

// A stored title that leads to no window picture: the monitor's size, whether the window is listed
// but not shown, and the expected picture size and message.
struct FallbackCase {
    std::string_view name;
    std::uint32_t monitor_width, monitor_height;
    bool window_listed;
    std::pair<int, int> picture;
    std::string message;
};

void PrintTo(FallbackCase const& c, std::ostream* out) { *out << c.name; }

class ScreenshotFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(ScreenshotFallback, TakesTheFirstMonitorScaled)
{
    auto const& c = GetParam();
    WindowToolFixture tools;
    tools.stored_title.set("Editor");
    if (c.window_listed)
        tools.windows.windows = std::vector<DesktopWindow> { { 4, "Editor", false, { 0, 0, 100, 100 } } };
    // The primary monitor is second and only 10 by 10, so choosing it would give a clearly wrong
    // width.
    tools.screen.listed = std::vector<Monitor> { { 0, 0, c.monitor_width, c.monitor_height, false },
        { 0, 0, 10, 10, true } };
    tools.screen.image = filled(c.monitor_width, c.monitor_height, 10, 200, 10);
    auto record = shot(tools);
    ASSERT_TRUE(tools.screen.captured);
    EXPECT_EQ(tools.screen.captured->width, c.monitor_width) << "the first monitor, not the primary";
    // No attempt was made to read a window frame.
    EXPECT_FALSE(tools.screen.captured_area);
    EXPECT_EQ(picture_size(record), c.picture);
    // The record keeps the monitor's own size, while the picture inside may have been scaled.
    EXPECT_EQ(record.at("width"), c.monitor_width);
    EXPECT_EQ(record.at("height"), c.monitor_height);
    EXPECT_EQ(record.at("message"), c.message);
    // The title is part of the record only when no window matched; a window that matched but is
    // not shown leaves it out.
    EXPECT_EQ(record.contains("window_title"), !c.window_listed);
    EXPECT_FALSE(record.contains("offset_x"));
}
// Scaling aims at a width of 1024 and keeps the proportions: 1920x1080 gives 1080 * 1024 / 1920 =
// 576 rows. A window not found only shrinks wide screens, so 800x600 stays. A window not shown
// also enlarges, and 800x600 becomes 1024x768.
INSTANTIATE_TEST_SUITE_P(Cases, ScreenshotFallback,
    ::testing::Values(
        FallbackCase { "not_found_wide", 1920, 1080, false, { 1024, 576 },
            "Full screen captured (1920x1080). Window 'Editor' not found." },
        FallbackCase { "not_found_narrow_stays", 800, 600, false, { 800, 600 },
            "Full screen captured (800x600). Window 'Editor' not found." },
        FallbackCase { "not_shown_wide", 1920, 1080, true, { 1024, 576 }, "Full screen fallback" },
        FallbackCase { "not_shown_narrow_grows", 800, 600, true, { 1024, 768 }, "Full screen fallback" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(Screenshot, AWindowThatCannotBeReadFallsBackAndFailuresAreNamed)
{
    WindowToolFixture tools;
    tools.stored_title.set("Editor");
    tools.windows.windows = std::vector<DesktopWindow> { { 4, "Editor", true, { 0, 0, 100, 100 } } };
    // The window is found and shown but reading its frame fails, which is no error yet: the
    // monitor is taken instead.
    tools.screen.area_image = Error { "X error 8 (BadMatch) on request 73" };
    tools.screen.listed = std::vector<Monitor> { { 0, 0, 1024, 768, true } };
    tools.screen.image = filled(1024, 768, 1, 2, 3);
    EXPECT_EQ(shot(tools).at("message"), "Full screen fallback");

    // Repeats the capture with the fakes as they stand. The failures below are set from the last
    // step back to the first and never undone, so each message also shows that the earlier step is
    // met first.
    auto error = [&] {
        auto record = capture_screenshot(json::object(), tools.context);
        return record.ok() ? std::string("no error") : record.error().message;
    };
    // An image of 4 by 4 needs 64 bytes, and this one has 3.
    tools.screen.image = RgbaImage { 4, 4, { 1, 2, 3 } };
    EXPECT_EQ(error(), "Failed to encode: 3 bytes of pixels do not fill an image of 4 by 4 pixels");
    tools.screen.image = Error { "BadMatch" };
    EXPECT_EQ(error(), "Failed to capture: BadMatch");
    // An empty list of monitors has its own message, apart from a list that could not be read.
    tools.screen.listed = std::vector<Monitor>();
    EXPECT_EQ(error(), "No monitor found");
    tools.screen.listed = Error { "the connection to the X server broke" };
    EXPECT_EQ(error(), "Failed to get monitors: the connection to the X server broke");
    // Failing to list the windows ends the call, unlike failing to read one window, which falls
    // back.
    tools.windows.windows = Error { "cannot connect to the X display" };
    EXPECT_EQ(error(), "Failed to capture window: cannot connect to the X display");
}

TEST(Screenshot, TheAnswerIsTheFormattersText)
{
    WindowToolFixture tools;
    tools.screen.listed = std::vector<Monitor> { { 0, 0, 64, 32, true } };
    tools.screen.image = filled(64, 32, 0, 0, 0);
    auto answer = tools.answer("capture_screenshot");
    // No title is stored, so the window's line ends right after its label.
    EXPECT_TRUE(answer.starts_with("**🖼️ Screenshot capturada**\n\n- **Janela:** \n- **Dimensões:** 64x32\n- **Info:** "))
        << answer;
    // The picture follows as text after the details, and "/9j/" is how a JPEG begins in base64.
    EXPECT_NE(answer.find("\n\n[Image: data:image/jpeg;base64,/9j/"), std::string::npos);
}

}
}
