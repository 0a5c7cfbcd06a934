#include "bridge/command_queue.h"

#include "platform/console.h"

#include <fmt/format.h>

#include <system_error>

namespace kesmor::bridge {

CommandQueue::CommandQueue(std::size_t max_threads, Runner runner)
    : m_max_threads(max_threads)
    , m_runner(std::move(runner))
{
}

CommandQueue::~CommandQueue()
{
    std::deque<std::unique_ptr<PendingCommand>> dropped;
    {
        std::lock_guard guard(m_mutex);
        m_stopping = true;
        dropped.swap(m_queue);
    }
    m_wake.notify_all();
    // Answered before the wait below, so a caller learns at once that its
    // request will not run, however long the running ones take.
    dropped.clear();
    for (auto& thread : m_threads)
        thread.join();
}

void CommandQueue::push(std::unique_ptr<PendingCommand> pending)
{
    std::unique_lock guard(m_mutex);
    m_queue.push_back(std::move(pending));
    // A thread is started only when the idle ones cannot take every queued
    // request, including those already promised to them by earlier wake-ups.
    if (m_queue.size() <= m_idle || m_threads.size() >= m_max_threads) {
        guard.unlock();
        m_wake.notify_one();
        return;
    }
    try {
        m_threads.emplace_back([this] { work(); });
    } catch (std::system_error const& error) {
        // Without any thread the request would wait forever: give it back, so
        // its reply is dropped and answers. With threads it waits for one.
        console::line("MAIN", fmt::format("cannot start a command thread: {}", error.what()));
        if (m_threads.empty()) {
            auto lost = std::move(m_queue.back());
            m_queue.pop_back();
            guard.unlock();
        }
    }
}

void CommandQueue::work()
{
    std::unique_lock guard(m_mutex);
    while (true) {
        ++m_idle;
        m_wake.wait(guard, [this] { return m_stopping || !m_queue.empty(); });
        --m_idle;
        if (m_stopping)
            return;
        auto pending = std::move(m_queue.front());
        m_queue.pop_front();
        guard.unlock();
        m_runner(*pending);
        // Ended before the lock is taken again: a reply that the runner left
        // unanswered answers now, and its answer function may queue more work.
        pending.reset();
        guard.lock();
    }
}

}
