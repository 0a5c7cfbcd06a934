#pragma once

#include "platform/result.h"
#include "platform/screen_rect.h"

#include <cstdint>
#include <vector>

namespace kesmor::platform {

// One monitor, a rectangle of the desktop in pixels.
struct Monitor {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The one the window system calls primary; the whole screen as the only
    // monitor is primary too.
    bool primary = false;
};

// An opaque image: width * height pixels of four bytes (red, green, blue,
// alpha), rows from top to bottom.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// Reads what the monitors show. Any thread.
class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;

    // The monitors in the order the window system enumerates them. Empty when
    // it reports none. Fails with the reason when the window system cannot be
    // asked.
    virtual Result<std::vector<Monitor>> monitors() = 0;

    // The pixels of one monitor at its full resolution. Fails with the reason
    // when they cannot be read (the monitor no longer exists, say).
    virtual Result<RgbaImage> capture(Monitor const& monitor) = 0;

    // The pixels of any rectangle of the screen as the screen shows them (the
    // windows on top, whoever owns them), its parts beyond the screen's edges
    // black. Fails with the reason for an empty rectangle or one wider or
    // taller than 32767 pixels.
    virtual Result<RgbaImage> capture_area(ScreenRect const& area) = 0;
};

}
