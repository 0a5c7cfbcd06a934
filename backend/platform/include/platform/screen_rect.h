#pragma once

#include <cstdint>

namespace kesmor::platform {

// A rectangle of the screen in pixels, from the screen's top-left corner; it
// may reach past the screen's edges.
struct ScreenRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    friend bool operator==(ScreenRect const&, ScreenRect const&) = default;
};

}
