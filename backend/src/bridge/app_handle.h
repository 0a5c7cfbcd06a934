#pragma once

#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace kesmor::app {
struct AppState;
}
namespace kesmor::spotlight {
class Spotlight;
}

namespace kesmor::bridge {

// What the command bodies that take the application handle need of the running
// application. The desktop host provides the implementation (app::HostAppHandle);
// the command table only carries it to the bodies, so members are added here
// as bodies come to need them.
class AppHandle {
public:
    virtual ~AppHandle() = default;

    // The managed state. Any thread; lock one field at a time (AppState).
    virtual app::AppState& state() = 0;

    // Runs fn with the window logic on the GTK thread and waits until it has
    // returned; what fn throws is rethrown here. Fails, fn un-run, with "the
    // window system has stopped" once the loop has ended, or when the windows
    // are not up yet. Command workers only, holding no lock.
    virtual Result<void> with_windows(std::function<void(spotlight::Spotlight&)> fn) = 0;

    // Queues an event for every window that listens; nothing waits for a page.
    // Fails with the bus's text, or "the window system has stopped" before the
    // windows exist and after they are gone. Any thread. A handle without
    // events refuses.
    virtual Result<void> emit(std::string_view event, nlohmann::json const& payload)
    {
        (void)event;
        (void)payload;
        return Error { "events are not available" };
    }

    // emit for a payload that is already JSON text (the speech worker writes
    // its sample arrays itself).
    virtual Result<void> emit_json_text(std::string_view event, std::string payload_json)
    {
        (void)event;
        (void)payload_json;
        return Error { "events are not available" };
    }
};

}
