#pragma once

#include "app/app_state.h"
#include "bridge/app_handle.h"
#include "commands/system/foreground_window_title.h"
#include "fake_active_window.h"
#include "fake_window_system.h"
#include "spotlight/spotlight.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace kesmor::spotlight::testing {

// An application handle over fake windows holding "search": the window work
// runs at once on the calling thread. While stopped is set, with_windows
// fails with it, as the real one does once the loop has ended.
struct FakeAppHandle final : bridge::AppHandle {
    FakeWindowSystem windows;
    app::AppState app_state;
    platform::FakeActiveWindow active_window;
    Spotlight spotlight { windows, app_state, [this] { return commands::system::get_foreground_window_title(active_window); } };
    std::optional<Error> stopped;

    FakeAppHandle() { windows.add(SEARCH_WINDOW); }

    app::AppState& state() override { return app_state; }

    Result<void> with_windows(std::function<void(Spotlight&)> fn) override
    {
        if (stopped)
            return *stopped;
        fn(spotlight);
        return {};
    }

    Result<void> emit(std::string_view, nlohmann::json const&) override { return {}; }
};

}
