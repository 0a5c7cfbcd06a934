#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kesmor::host {

// One thread of its own that runs jobs one at a time, in the order they were
// posted: the host services whose work touches the disk or the session bus
// run there, so the GTK loop never waits on them, and calls of one service
// land in their arrival order. Any thread may post.
class SerialWorker {
public:
    // name is the thread's name (at most 15 characters are kept).
    explicit SerialWorker(std::string name);
    // Runs the jobs still queued, then ends the thread.
    ~SerialWorker();
    SerialWorker(SerialWorker const&) = delete;
    SerialWorker& operator=(SerialWorker const&) = delete;

    // A job that throws is reported with a "[PANIC] " line; the worker goes on.
    void post(std::function<void()> job);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

}
