/*
 * Runs posted jobs on one thread: post queues under the mutex and wakes run, which takes the jobs
 * from the front.
 */
#include "services/serial_worker.h"

#include "host/panic.h"

#include <pthread.h>

namespace kesmor::host {

SerialWorker::SerialWorker(std::string name)
{
    m_thread = std::thread([this, name = std::move(name)] {
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        run();
    });
}

SerialWorker::~SerialWorker()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void SerialWorker::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void SerialWorker::run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
            // Reached with an empty queue only when stopping, so the destructor's join waits until
            // all queued jobs have run.
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // The lock is released by now, so a job may post further jobs.
        try {
            job();
        } catch (...) {
            report_panic(current_exception_text());
        }
    }
}

}
