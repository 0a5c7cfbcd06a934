/*
 * Each Held enters its name in a shared busy set and removes it when destroyed; releasing wakes
 * the waiters, which then recheck their own names.
 */
#include "commands/mcp/install_locks.h"

namespace kesmor::mcp {

InstallLocks::Held::Held(InstallLocks& locks, std::string name)
    : m_locks(locks)
    , m_name(std::move(name))
{
    std::unique_lock lock(m_locks.m_mutex);
    m_locks.m_released.wait(lock, [&] { return !m_locks.m_busy.contains(m_name); });
    m_locks.m_busy.insert(m_name);
}

// The lock is dropped before the notification, so a woken thread need not wait for it. Waiters for
// different names share one condition variable, so notify_one could wake one whose name is still
// busy.
InstallLocks::Held::~Held()
{
    {
        std::lock_guard lock(m_locks.m_mutex);
        m_locks.m_busy.erase(m_name);
    }
    m_locks.m_released.notify_all();
}

}
