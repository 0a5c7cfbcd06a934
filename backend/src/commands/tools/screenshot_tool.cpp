/*
 * Takes a picture of the window whose title was stored as last active, and falls back to a whole
 * monitor when that is not possible. capture_screenshot chooses the way, and each way ends in
 * encode, which makes the JPEG data URL. Pictures of a window or of the primary monitor keep their
 * size and carry offsets for clicking; the fallbacks are sent at a reduced or fixed width and
 * carry none. A failure to list the windows is an error, not a reason to fall back.
 */
#include "commands/tools/screenshot_tool.h"

#include "commands/system/data_url.h"
#include "commands/system/jpeg_encoding.h"
#include "commands/tools/desktop_tool_context.h"
#include "platform/desktop_windows.h"
#include "platform/screen_capture.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace kesmor::tools {
namespace {

using nlohmann::json;

// The widest a full-screen fallback is sent.
constexpr std::uint32_t FALLBACK_WIDTH = 1024;

struct Picture {
    std::string data_url;
    std::uint32_t width = 0;   // as captured
    std::uint32_t height = 0;
};

Result<Picture> encode(platform::RgbaImage const& image, std::uint32_t width)
{
    auto jpeg = commands::system::encode_jpeg(image, width);
    if (!jpeg.ok())
        return Error { fmt::format("Failed to encode: {}", jpeg.error().message) };
    // The size comes from the image, not from the width asked for: a 2560x1440 screen sent 1024
    // wide is still reported as 2560x1440.
    return Picture { commands::system::base64_data_url("image/jpeg", jpeg.value()), image.width, image.height };
}

enum class Choice {
    First,
    Primary,
};

Result<platform::RgbaImage> capture_monitor(platform::ScreenCapture& screen, Choice choice)
{
    auto monitors = screen.monitors();
    if (!monitors.ok())
        return Error { fmt::format("Failed to get monitors: {}", monitors.error().message) };
    if (monitors->empty())
        return Error { "No monitor found" };
    // The first monitor stands unless a primary one is wanted and found, so a system that marks
    // none as primary still gives a picture. The check for an empty list has to come first, as
    // front() needs an element.
    auto chosen = monitors->front();
    if (choice == Choice::Primary)
        if (auto primary = std::find_if(monitors->begin(), monitors->end(), [](auto const& m) { return m.primary; });
            primary != monitors->end())
            chosen = *primary;
    auto image = screen.capture(chosen);
    if (!image.ok())
        return Error { fmt::format("Failed to capture: {}", image.error().message) };
    return image;
}

enum class Fallback {
    WindowNotFound,   // scaled down to FALLBACK_WIDTH at most
    NotCapturable,    // scaled to FALLBACK_WIDTH exactly
};

Result<json> full_screen(platform::ScreenCapture& screen, Fallback why, std::string const& title)
{
    auto image = KESMOR_TRY(capture_monitor(screen, Choice::First));
    // A monitor 800 wide stays at 800 when the window was not found, but is sent at 1024 when the
    // window could not be captured. One 2560 wide is sent at 1024 in both cases.
    auto width = why == Fallback::WindowNotFound ? std::min(image.width, FALLBACK_WIDTH) : FALLBACK_WIDTH;
    auto picture = KESMOR_TRY(encode(image, width));
    json record { { "height", picture.height }, { "screenshot", std::move(picture.data_url) }, { "width", picture.width } };
    if (why == Fallback::WindowNotFound) {
        record["message"] = fmt::format("Full screen captured ({}x{}). Window '{}' not found.", picture.width,
            picture.height, title);
        record["window_title"] = title;
    } else {
        record["message"] = "Full screen fallback";
    }
    return record;
}

// The offsets turn a point in the picture into one on the screen: with a frame at (300, 120), the
// point (50, 40) is clicked at (350, 160).
json captured(Picture picture, std::int32_t offset_x, std::int32_t offset_y, std::string const& title)
{
    auto message = fmt::format("Window '{}' captured ({}x{}). Offset: ({}, {}). Use (x, y) coordinates with "
                               "window_click - add offset_x/offset_y to click in correct position.",
        title, picture.width, picture.height, offset_x, offset_y);
    return json { { "height", picture.height }, { "message", std::move(message) }, { "offset_x", offset_x },
        { "offset_y", offset_y }, { "screenshot", std::move(picture.data_url) }, { "width", picture.width },
        { "window_title", title } };
}

}

Result<json> capture_screenshot(json const&, NativeToolContext& context)
{
    auto& desktop = *KESMOR_TRY(desktop_context(context, "capture_screenshot"));
    auto title = desktop.last_active_window.get();
    // Has to be settled before the search below, where an empty title would be found in every
    // window's title.
    if (title.empty()) {
        auto image = KESMOR_TRY(capture_monitor(desktop.screen, Choice::Primary));
        return captured(KESMOR_TRY(encode(image, image.width)), 0, 0, title);
    }

    auto windows = desktop.windows.list();
    if (!windows.ok())
        return Error { fmt::format("Failed to capture window: {}", windows.error().message) };
    auto const& list = windows.value();
    // The whole list is tried for an equal title before a partial one counts. With "Notes" stored
    // and the windows "Old Notes" and "Notes" in that order, the second is taken.
    auto found = std::find_if(list.begin(), list.end(), [&](auto const& w) { return w.title == title; });
    if (found == list.end())
        found = std::find_if(list.begin(), list.end(), [&](auto const& w) { return w.title.find(title) != std::string::npos; });
    if (found == list.end())
        return full_screen(desktop.screen, Fallback::WindowNotFound, title);

    // Refers into the window list, which therefore has to stay alive until the answer is built.
    auto const& frame = found->frame;
    if (!found->viewable)
        return full_screen(desktop.screen, Fallback::NotCapturable, title);
    // A window that went away or was never on the screen cannot be read.
    auto image = desktop.screen.capture_area(frame);
    if (!image.ok())
        return full_screen(desktop.screen, Fallback::NotCapturable, title);
    // Sent at its full width, so that one pixel of the picture is one captured pixel and the
    // offsets can simply be added.
    return captured(KESMOR_TRY(encode(image.value(), image->width)), frame.x, frame.y, title);
}

}
