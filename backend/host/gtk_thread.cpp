#include "host/gtk_thread.h"

#include "host/panic.h"

#include <glib.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace kesmor::host {
namespace {

std::atomic<std::thread::id> s_gtk_thread {};

// Tasks posted to run as soon as the loop can, in the order they were posted,
// run by one GLib source of the default context. A poster takes only this
// mutex, never the context's lock, so a worker answering while the GTK thread
// is inside an iteration does not wait for it, and one wake-up of the loop
// serves every task posted before it ran. The delayed tasks are timers of
// their own, kept by source id so that stop_gtk_queue can remove those still
// waiting; one leaves the map when its timer fires or is removed.
struct Queue {
    std::mutex mutex;
    bool stopped = false;
    std::deque<std::function<void()>> posted;
    // Set while posted holds a task; read by the source without the mutex.
    std::atomic<bool> ready = false;
    guint next_key = 1;
    std::unordered_map<guint, guint> timers;  // key -> GLib source id
};

// Never destroyed: objects destroyed at exit may still post or remove tasks,
// and must not meet a queue that static destruction has already ended.
Queue& queue()
{
    static auto* q = new Queue;
    return *q;
}

gboolean posted_prepare(GSource*, gint* timeout) noexcept
{
    *timeout = -1;
    return queue().ready.load(std::memory_order_acquire);
}

gboolean posted_check(GSource*) noexcept
{
    return queue().ready.load(std::memory_order_acquire);
}

// Runs the tasks posted before it began, one at a time: a task that posts
// another does not hold up the rest of the loop, and a task that iterates the
// loop itself (the source may recurse) runs the next ones from there, still in
// order.
gboolean posted_dispatch(GSource*, GSourceFunc, gpointer) noexcept
{
    auto& q = queue();
    std::size_t count;
    {
        std::lock_guard lock(q.mutex);
        count = q.posted.size();
    }
    for (; count > 0; --count) {
        std::function<void()> fn;
        {
            std::lock_guard lock(q.mutex);
            if (q.posted.empty())
                break;
            fn = std::move(q.posted.front());
            q.posted.pop_front();
            if (q.posted.empty())
                q.ready.store(false, std::memory_order_release);
        }
        guard_callback([&] { fn(); });
        // Destroying the closure may run destructors of captured state (a
        // packaged_task breaking its promise); none of them throws.
        fn = nullptr;
    }
    return G_SOURCE_CONTINUE;
}

GSourceFuncs s_posted_funcs = { posted_prepare, posted_check, posted_dispatch, nullptr, nullptr, nullptr };

// Attached once, on first use, and never removed.
void attach_posted_source()
{
    [[maybe_unused]] static GSource* source = [] {
        GSource* created = g_source_new(&s_posted_funcs, sizeof(GSource));
        g_source_set_priority(created, G_PRIORITY_DEFAULT);
        g_source_set_can_recurse(created, TRUE);
        g_source_set_name(created, "kesmor posted tasks");
        g_source_attach(created, nullptr);
        return created;
    }();
}

struct Timer {
    guint key;
    std::function<void()> fn;
};

gboolean run_timer(gpointer data) noexcept
{
    auto* timer = static_cast<Timer*>(data);
    {
        std::lock_guard lock(queue().mutex);
        queue().timers.erase(timer->key);
    }
    guard_callback([&] { timer->fn(); });
    return G_SOURCE_REMOVE;
}

void delete_timer(gpointer data) noexcept
{
    delete static_cast<Timer*>(data);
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

void post_to_gtk(std::function<void()> fn)
{
    attach_posted_source();
    auto& q = queue();
    std::unique_lock lock(q.mutex);
    if (q.stopped) {
        lock.unlock();
        fn = nullptr;  // destroyed un-run, outside the lock
        return;
    }
    q.posted.push_back(std::move(fn));
    bool first = q.posted.size() == 1;
    q.ready.store(true, std::memory_order_release);
    lock.unlock();
    // The loop needs waking only when the queue was empty: otherwise the one
    // who filled it woke it, and the source has not yet run.
    if (first)
        g_main_context_wakeup(nullptr);
}

void post_to_gtk_after(std::chrono::milliseconds delay, std::function<void()> fn)
{
    if (delay.count() <= 0) {
        post_to_gtk(std::move(fn));
        return;
    }
    auto& q = queue();
    std::unique_lock lock(q.mutex);
    if (q.stopped) {
        lock.unlock();
        fn = nullptr;
        return;
    }
    guint key = q.next_key++;
    auto* timer = new Timer { key, std::move(fn) };
    // Added under the lock, so run_timer (which takes it first) cannot look
    // for its key before it is recorded.
    guint source = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_timer, timer, delete_timer);
    q.timers.emplace(key, source);
}

void stop_gtk_queue()
{
    std::deque<std::function<void()>> posted;
    std::unordered_map<guint, guint> timers;
    {
        std::lock_guard lock(queue().mutex);
        queue().stopped = true;
        posted.swap(queue().posted);
        queue().ready.store(false, std::memory_order_release);
        timers.swap(queue().timers);
    }
    posted.clear();
    // Removing a source calls its destroy notify, which deletes the task.
    for (auto const& [key, source] : timers)
        g_source_remove(source);
}

}
