#pragma once

#include "commands/tools/desktop_tool_context.h"
#include "commands/tools/execute_native_tool.h"
#include "commands/tools/tool_result_cache.h"
#include "fake_accessibility.h"
#include "fake_active_window.h"
#include "fake_desktop_windows.h"
#include "fake_input.h"
#include "fake_screen_capture.h"
#include "fake_user_folders.h"

#include <nlohmann/json.hpp>

#include <string>

namespace kesmor::tools::testing {

// The desktop tools over fakes: a stored title, a foreground window, input,
// the accessibility tree, the window list and the screen.
class DesktopToolFixture {
public:
    // The executor's answer (the Markdown text), or the error text.
    std::string answer(std::string tool, nlohmann::json const& args = nlohmann::json::object())
    {
        auto result = execute_native_tool({ std::move(tool), args.dump() }, context);
        if (!result.ok())
            return result.error().message;
        return result->is_string() ? result->get<std::string>() : result->dump();
    }

    app::LockedCell<std::string> stored_title { "" };
    platform::FakeActiveWindow active_window;
    platform::FakeInputDevice input;
    platform::FakeAccessibility accessibility;
    platform::FakeDesktopWindows windows;
    platform::FakeScreenCapture screen;
    DesktopToolContext desktop { stored_title, active_window, input.factory(), accessibility, windows, screen };
    platform::FakeUserFolders folders = platform::FakeUserFolders::under("/nonexistent");
    ToolResultCache cache;
    NativeToolContext context { folders, cache, &desktop };
};

}
