#include "bridge/command_queue.h"

#include "platform/console.h"

#include <fmt/format.h>

#include <system_error>

namespace kesmor::bridge {

CommandQueue::CommandQueue(std::size_t max_threads, Runner runner, std::chrono::microseconds linger)
    : m_max_threads(max_threads)
    , m_runner(std::move(runner))
    , m_linger(linger)
{
}

CommandQueue::~CommandQueue()
{
    std::deque<std::unique_ptr<PendingCommand>> dropped;
    {
        std::lock_guard guard(m_mutex);
        m_stopping = true;
        m_ready.store(true, std::memory_order_relaxed);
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
    // Written only when it changes: a burst's pushes leave the line that a
    // lingering thread reads alone.
    if (m_linger.count() > 0 && !m_ready.load(std::memory_order_relaxed))
        m_ready.store(true, std::memory_order_relaxed);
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
    // Lingering pays while requests come in bursts. A thread lingers again
    // after a request that came while it lingered, or within two lingers of
    // its going to sleep; one that slept longer sees requests coming one at a
    // time, and goes to sleep at once until they come closer together again.
    bool const lingers = m_linger.count() > 0;
    bool burst = true;
    std::unique_lock guard(m_mutex);
    while (true) {
        ++m_idle;
        if (lingers && burst && !m_ready.load(std::memory_order_relaxed)) {
            guard.unlock();
            linger();
            guard.lock();
        }
        // The clock is read only around a sleep. A request found waiting is
        // part of a burst; reading the clock twice for each of a burst's
        // requests, under the lock, held up the thread that queues them.
        if (!m_stopping && m_queue.empty()) {
            auto const asleep = lingers ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point {};
            m_wake.wait(guard, [this] { return m_stopping || !m_queue.empty(); });
            burst = lingers && std::chrono::steady_clock::now() - asleep < 2 * m_linger;
        } else {
            burst = true;
        }
        --m_idle;
        if (m_stopping)
            return;
        auto pending = std::move(m_queue.front());
        m_queue.pop_front();
        if (m_queue.empty() && m_linger.count() > 0)
            m_ready.store(false, std::memory_order_relaxed);
        guard.unlock();
        m_runner(*pending);
        // Ended before the lock is taken again: a reply that the runner left
        // unanswered answers now, and its answer function may queue more work.
        pending.reset();
        guard.lock();
    }
}

void CommandQueue::linger() const
{
    auto const until = std::chrono::steady_clock::now() + m_linger;
    while (!m_ready.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

}
