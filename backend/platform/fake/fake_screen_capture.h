#pragma once

#include "platform/screen_capture.h"

#include <optional>

namespace kesmor::platform {

// Monitors and images, or failures, that a test sets; records which monitor
// and which area were captured.
class FakeScreenCapture final : public ScreenCapture {
public:
    Result<std::vector<Monitor>> listed = std::vector<Monitor>();
    Result<RgbaImage> image = RgbaImage();
    std::optional<Monitor> captured;
    Result<RgbaImage> area_image = RgbaImage();
    std::optional<ScreenRect> captured_area;

    Result<std::vector<Monitor>> monitors() override { return listed; }

    Result<RgbaImage> capture(Monitor const& monitor) override
    {
        captured = monitor;
        return image;
    }

    Result<RgbaImage> capture_area(ScreenRect const& area) override
    {
        captured_area = area;
        return area_image;
    }
};

}
