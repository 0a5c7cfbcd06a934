#pragma once

#include "app/app_state.h"
#include "host/window.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kesmor::spotlight {

class WindowSystem;

// The labels of the two windows.
inline constexpr char const* SEARCH_WINDOW = "search";
inline constexpr char const* SETTINGS_WINDOW = "settings";
// The spotlight's page sets the window's height to what it draws, up to this,
// its configured height; the window grows downwards, so it is centred as if
// it were this tall and never grows off the monitor.
inline constexpr double SEARCH_TALLEST = 700;
// The round corners of the spotlight's panel (its page's .spotlight).
inline constexpr double SEARCH_CORNER_RADIUS = 18;

// What the spotlight window and the on-demand settings window do: the toggle
// of the shortcut and the tray, the close behaviour of both windows, and the
// window work of the window commands. The meeting guard holds throughout:
// while a meeting is active, nothing but a close request on the spotlight
// itself hides it.
//
// Every member that touches "search" expects it to exist, as it does for the
// life of the program, and throws std::logic_error when it does not.
//
// GTK thread, every member. The windows and the state outlive this object;
// the delayed work and the close handlers it leaves behind do nothing once it
// is gone.
class Spotlight {
public:
    // The wait before the toggle captures the focused window's title, so that
    // whatever took the focus for the trigger itself (a menu) has let go.
    static constexpr std::chrono::milliseconds CAPTURE_DELAY { 50 };
    // The settings window is built on the loop's next turn, once the request
    // that asked for it has its answer; no longer wait is of any use.
    static constexpr std::chrono::milliseconds SETTINGS_DELAY { 0 };

    // foreground_title answers the title of the window that has the focus
    // now, or the empty text; it may be called on the GTK thread.
    Spotlight(WindowSystem& windows, app::AppState& state, std::function<std::string()> foreground_title);

    // Hides "search", cuts its corners as its panel's where the screen shows
    // no transparency, and attaches its close handler: a close request only
    // hides it.
    void attach();

    // Hides the spotlight when it is shown and has the focus (unless a
    // meeting is active); otherwise, after CAPTURE_DELAY, stores the title of
    // the focused window as the last active window and shows, centres and
    // focuses the spotlight. event_time: the trigger's timestamp.
    void toggle(std::uint32_t event_time);

    // Hides "search" unless a meeting is active.
    void close_search_window();
    void center_search_window();
    void set_search_size(double width, double height);

    // Shows and focuses "settings" when it exists; otherwise builds it on the
    // loop's next turn and shows it then. "search" is hidden unless a meeting
    // was active at the request. Closing "settings" brings "search" back.
    void open_settings_window();

private:
    void show_search(std::uint32_t event_time);
    void build_settings(bool meeting);
    void require_search() const;

    WindowSystem& m_windows;
    app::AppState& m_state;
    std::function<std::string()> m_foreground_title;
    // A build is queued: further requests before it runs are answered by it.
    bool m_settings_pending = false;
    // Held by the delayed work and the close handlers as a weak pointer: once
    // this object is gone they do nothing.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}
