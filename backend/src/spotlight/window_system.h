#pragma once

#include "host/window.h"
#include "host/window_options.h"
#include "platform/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

namespace kesmor::spotlight {

// What the spotlight's logic does with the application's windows, named by
// their labels. An operation on a label that has no open window does nothing;
// a query about one answers false. The desktop host provides the real one
// (HostWindowSystem); tests use a fake.
//
// GTK thread, every member; handlers and delayed work run there too.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    virtual bool exists(std::string_view label) const = 0;
    virtual bool is_visible(std::string_view label) const = 0;
    virtual bool is_focused(std::string_view label) const = 0;

    // Maps, raises and focuses the window. event_time is the timestamp of the
    // input event that asked for it; 0 for none at hand.
    virtual void present(std::string_view label, std::uint32_t event_time) = 0;
    virtual void hide(std::string_view label) = 0;
    // On the monitor the window is on, the primary one while it is hidden;
    // placed as if its inner height were height.
    virtual void center(std::string_view label, double height) = 0;
    // Inner size in logical pixels.
    virtual void set_size(std::string_view label, double width, double height) = 0;
    // Where the screen shows no transparency, the window is cut to its inner
    // size with corners this round (logical pixels), so nothing is drawn at
    // the corners its page leaves transparent.
    virtual void round_corners(std::string_view label, double radius) = 0;

    // Builds a window with its page; it is not shown. An error when the
    // label is taken.
    virtual Result<void> create(host::WindowOptions options) = 0;
    // Decides the close requests of the window from now on.
    virtual void set_close_handler(std::string_view label, std::function<host::CloseAction()> handler) = 0;

    // Runs fn once delay has passed, without holding up the loop meanwhile.
    virtual void after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
};

}
