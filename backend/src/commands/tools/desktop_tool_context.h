#pragma once

#include "app/app_state.h"
#include "platform/input.h"
#include "platform/result.h"

#include <string>
#include <string_view>

namespace kesmor::platform {
class Accessibility;
class ActiveWindow;
class DesktopWindows;
class ScreenCapture;
}

namespace kesmor::tools {

struct NativeToolContext;

// What the window, input and screenshot tools reach: the title the
// active-window tracker stores, the foreground window, input simulation (a
// new Input per call), the accessibility tree, the desktop's windows and the
// screen. Start-up builds it from the platform's forms, which outlive every
// call and are safe to use from any thread; tests build it from fakes.
// Borrows everything.
struct DesktopToolContext {
    app::LockedCell<std::string> const& last_active_window;
    platform::ActiveWindow& active_window;
    platform::InputFactory make_input;
    platform::Accessibility& accessibility;
    platform::DesktopWindows& windows;
    platform::ScreenCapture& screen;
};

// The desktop part of the context, or "{tool} is not available here" for a
// context built without one.
Result<DesktopToolContext*> desktop_context(NativeToolContext& context, std::string_view tool);

}
