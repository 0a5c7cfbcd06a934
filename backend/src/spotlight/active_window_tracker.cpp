/*
 * Polls the foreground title on a background thread and stores the tracked ones, until the
 * destructor sets m_stopping and wakes the thread.
 */
#include "spotlight/active_window_tracker.h"

#include <algorithm>
#include <cctype>

namespace kesmor::spotlight {

bool is_tracked_title(std::string_view title)
{
    if (title.empty())
        return false;
    std::string lower(title);
    // The lambda takes unsigned char because tolower() is undefined for negative values.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find("spotlight") == std::string::npos;
}

ActiveWindowTracker::ActiveWindowTracker(std::shared_ptr<app::LockedCell<std::string>> last_active_window,
    std::function<std::string()> foreground_title, std::chrono::milliseconds period)
    : m_cell(std::move(last_active_window))
    , m_foreground_title(std::move(foreground_title))
    , m_period(period)
    , m_thread([this] { run(); })
{
}

ActiveWindowTracker::~ActiveWindowTracker()
{
    {
        // Set under the mutex, so the change cannot slip in between the thread's test and its
        // sleep and be missed.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void ActiveWindowTracker::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        // Unlocked during the probe, so the destructor need not wait for it to set the flag.
        lock.unlock();
        auto title = m_foreground_title();
        if (is_tracked_title(title))
            m_cell->set(std::move(title));
        lock.lock();
        m_wake.wait_for(lock, m_period, [this] { return m_stopping; });
    }
}

}
