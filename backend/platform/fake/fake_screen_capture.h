#pragma once

#include "platform/screen_capture.h"

#include <optional>

namespace kesmor::platform {

// Monitors and an image, or failures, that a test sets; records which monitor
// was captured.
class FakeScreenCapture final : public ScreenCapture {
public:
    Result<std::vector<Monitor>> listed = std::vector<Monitor>();
    Result<RgbaImage> image = RgbaImage();
    std::optional<Monitor> captured;

    Result<std::vector<Monitor>> monitors() override { return listed; }

    Result<RgbaImage> capture(Monitor const& monitor) override
    {
        captured = monitor;
        return image;
    }
};

}
