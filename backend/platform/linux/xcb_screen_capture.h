#pragma once

#include "platform/screen_capture.h"

#include "xcb_connection.h"

namespace kesmor::platform {

// Reads the screen from the X server: the monitors as RandR 1.5 lists its
// active ones (the whole screen as one monitor when the server lacks RandR
// 1.5), the pixels of a monitor or an area with GetImage on the root window
// in strips, converted from the root visual's pixel layout. Keeps one X
// connection. Any thread.
class XcbScreenCapture final : public ScreenCapture {
public:
    Result<std::vector<Monitor>> monitors() override;
    Result<RgbaImage> capture(Monitor const& monitor) override;
    Result<RgbaImage> capture_area(ScreenRect const& area) override;

private:
    XcbConnection m_connection;
};

}
