#include "host/gtk_thread.h"

#include "host/panic.h"

#include <glib.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace kesmor::host {
namespace {

std::atomic<std::thread::id> s_gtk_thread {};

// The queued tasks by source id, so that stop_gtk_queue can destroy those
// still waiting. A task leaves the map when its source runs or is removed.
struct Queue {
    std::mutex mutex;
    bool stopped = false;
    guint next_key = 1;
    std::unordered_map<guint, guint> sources;  // key -> GLib source id
};

// Never destroyed: objects destroyed at exit may still post or remove tasks,
// and must not meet a queue that static destruction has already ended.
Queue& queue()
{
    static auto* q = new Queue;
    return *q;
}

struct Task {
    guint key;
    std::function<void()> fn;
};

gboolean run_task(gpointer data) noexcept
{
    auto* task = static_cast<Task*>(data);
    {
        std::lock_guard lock(queue().mutex);
        queue().sources.erase(task->key);
    }
    guard_callback([&] { task->fn(); });
    return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) noexcept
{
    // Destroying the closure may run destructors of captured state (a
    // packaged_task breaking its promise); none of them throws.
    delete static_cast<Task*>(data);
}

}

bool on_gtk_thread()
{
    return s_gtk_thread.load() == std::this_thread::get_id();
}

void record_gtk_thread()
{
    s_gtk_thread.store(std::this_thread::get_id());
}

bool iterate_gtk_until(std::function<bool()> const& done, std::chrono::milliseconds limit)
{
    assert(on_gtk_thread());
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Wakes at least every 10 ms, so the deadline holds while idle.
        bool fired = false;
        guint timer = g_timeout_add(10, [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        }, &fired);
        g_main_context_iteration(nullptr, TRUE);
        if (!fired)
            g_source_remove(timer);
    }
    return true;
}

namespace {

// Queues fn on an idle source (delay 0) or a timer.
void queue_task(std::chrono::milliseconds delay, std::function<void()> fn)
{
    auto& q = queue();
    std::unique_lock lock(q.mutex);
    if (q.stopped) {
        lock.unlock();
        fn = nullptr;  // destroyed un-run, outside the lock
        return;
    }
    guint key = q.next_key++;
    auto* task = new Task { key, std::move(fn) };
    // Added under the lock, so run_task (which takes it first) cannot look
    // for its key before it is recorded.
    guint source = delay.count() <= 0
        ? g_idle_add_full(G_PRIORITY_DEFAULT, run_task, task, delete_task)
        : g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_task, task, delete_task);
    q.sources.emplace(key, source);
}

}

void post_to_gtk(std::function<void()> fn)
{
    queue_task(std::chrono::milliseconds(0), std::move(fn));
}

void post_to_gtk_after(std::chrono::milliseconds delay, std::function<void()> fn)
{
    queue_task(delay, std::move(fn));
}

void stop_gtk_queue()
{
    std::unordered_map<guint, guint> pending;
    {
        std::lock_guard lock(queue().mutex);
        queue().stopped = true;
        pending.swap(queue().sources);
    }
    // Removing a source calls its destroy notify, which deletes the task.
    for (auto const& [key, source] : pending)
        g_source_remove(source);
}

}
