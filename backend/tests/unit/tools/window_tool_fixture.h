#pragma once

#include "native_tool_fixture.h"

#include "commands/tools/desktop_tool_context.h"
#include "fake_accessibility.h"
#include "fake_active_window.h"
#include "fake_desktop_windows.h"
#include "fake_input.h"
#include "fake_screen_capture.h"

namespace kesmor::tools::testing {

// The window, input and screenshot tools over fakes: a stored title, a
// foreground window, input, the accessibility tree, the window list and the
// screen.
class WindowToolFixture : public NativeToolFixture {
public:
    WindowToolFixture() { context.desktop = &desktop; }

    std::string answer(std::string tool, nlohmann::json const& args = nlohmann::json::object())
    {
        return NativeToolFixture::answer(std::move(tool), args);
    }

    app::LockedCell<std::string> stored_title { "" };
    platform::FakeActiveWindow active_window;
    platform::FakeInputDevice input;
    platform::FakeAccessibility accessibility;
    platform::FakeDesktopWindows windows;
    platform::FakeScreenCapture screen;
    DesktopToolContext desktop { stored_title, active_window, input.factory(), accessibility, windows, screen };
};

}
