#pragma once

#include "app/app_state.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kesmor::spotlight {

// Whether the tracker keeps a title: not empty, and not a spotlight's own
// (the word "spotlight" in any letter case).
bool is_tracked_title(std::string_view title);

// Keeps the last active window up to date on a thread of its own: asks for
// the focused window's title at once and then every period after each probe
// ended, and stores every tracked title in the cell (the one lock, held for
// the store alone). Destroying the tracker stops the thread and joins it; a
// probe under way is waited for.
//
// Construct and destroy on one thread; the probe runs on the tracker's.
class ActiveWindowTracker {
public:
    static constexpr std::chrono::milliseconds PERIOD { 500 };

    ActiveWindowTracker(std::shared_ptr<app::LockedCell<std::string>> last_active_window,
        std::function<std::string()> foreground_title, std::chrono::milliseconds period = PERIOD);
    ~ActiveWindowTracker();
    ActiveWindowTracker(ActiveWindowTracker const&) = delete;
    ActiveWindowTracker& operator=(ActiveWindowTracker const&) = delete;

private:
    void run();

    std::shared_ptr<app::LockedCell<std::string>> const m_cell;
    std::function<std::string()> const m_foreground_title;
    std::chrono::milliseconds const m_period;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;  // last: started when the members above are ready
};

}
