#pragma once

namespace kesmor::platform {
class ActiveWindow;
class ScreenCapture;
}

namespace kesmor::commands::system {

// The platform objects the operating-system commands use. Start-up builds the
// Linux forms (platform/system_platform.h) and keeps them for the life of the
// process; unit tests hand in fakes. Neither is owned here. Both are safe to
// use from any thread, so the tracker thread may share the active window.
struct SystemContext {
    platform::ActiveWindow& active_window;
    platform::ScreenCapture& screen_capture;
};

}
