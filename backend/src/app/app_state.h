#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace kesmor::app {

// One value behind its own lock. Users lock, copy or replace the value, and
// release: get() and set() never hand out the lock. Any thread.
template<typename T>
class LockedCell {
public:
    explicit LockedCell(T value)
        : m_value(std::move(value))
    {
    }

    T get() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

    void set(T value)
    {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }

private:
    mutable std::mutex m_mutex;
    T m_value;
};

// The application's managed state: two fields, each in a cell of its own,
// shared by reference counting, so that a thread (the active-window tracker)
// can keep one field without the whole record. There is no lock over the
// whole record, and nobody holds a field's lock while calling a window
// operation, starting a process or taking the other field's lock.
struct AppState {
    // The title of the window that had the focus before the spotlight opened.
    std::shared_ptr<LockedCell<std::string>> last_active_window = std::make_shared<LockedCell<std::string>>("");
    // While true, the spotlight is not hidden by the toggle, close_search_window
    // or the opening of the settings window.
    std::shared_ptr<LockedCell<bool>> meeting_active = std::make_shared<LockedCell<bool>>(false);
};

}
