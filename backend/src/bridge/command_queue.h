#pragma once

#include "bridge/command.h"
#include "bridge/command_request.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kesmor::bridge {

// A request waiting for a thread, with the row that answers it.
struct PendingCommand {
    Command const* command;
    CommandRequest request;
};

// Runs queued requests on up to max_threads threads of its own, in the order
// they were queued; with one thread they run strictly one after another.
// Threads are started as the work needs them, so that a request never waits
// while fewer than max_threads are busy; they live until the queue is
// destroyed.
//
// A thread that finds the queue empty may first watch it for a while (linger)
// before it sleeps: a request queued meanwhile is taken at once, without the
// thread that queued it having to wake a sleeper, which costs that thread a
// system call, and the sleeper a trip through the scheduler, for every
// request of a burst.
//
// Destroying the queue drops the requests that have not started (their replies
// reject at once) and waits for the running ones. push: any thread.
class CommandQueue {
public:
    using Runner = std::function<void(PendingCommand&)>;  // must not throw

    CommandQueue(std::size_t max_threads, Runner runner, std::chrono::microseconds linger = {});
    ~CommandQueue();
    CommandQueue(CommandQueue const&) = delete;
    CommandQueue& operator=(CommandQueue const&) = delete;

    void push(std::unique_ptr<PendingCommand> pending);

private:
    void work();

    // Watches the queue without its lock until a request or a stop arrives or
    // the lingering time has passed.
    void linger() const;

    std::size_t const m_max_threads;
    Runner const m_runner;
    std::chrono::microseconds const m_linger;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Each request in a box of its own, made before the lock is taken: the
    // lock is held only to move a pointer, so the threads that queue and the
    // ones that take touch little shared memory while they hold it, and seldom
    // wait for each other.
    std::deque<std::unique_ptr<PendingCommand>> m_queue;
    std::vector<std::thread> m_threads;
    std::size_t m_idle = 0;
    bool m_stopping = false;
    // Set once m_queue holds a request or m_stopping is set, for a thread
    // that lingers without the lock (a queue that does not linger sets it
    // only on stopping); written under it, on a cache line of its own, so
    // that the lingering thread's reads do not contend with the lock.
    alignas(64) std::atomic<bool> m_ready = false;
};

}
