#pragma once

#include "platform/result.h"

#include <cassert>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace kesmor::host {

// True on the thread that runs the GTK main loop (the thread that called
// App::run, or the one that called record_gtk_thread before it).
bool on_gtk_thread();

// Records the calling thread as the GTK thread. App::run does it; tests that
// drive a loop of their own call it first.
void record_gtk_thread();

// Runs the GTK loop on the calling thread (the GTK thread) until done()
// holds or the limit passes; true when it held. For tests and benchmarks that
// drive the loop themselves.
bool iterate_gtk_until(std::function<bool()> const& done, std::chrono::milliseconds limit);

// Queues fn to run on the GTK thread, never runs it inline: a caller holding a
// lock cannot re-enter itself. Any thread. After stop_gtk_queue, fn is
// destroyed un-run.
void post_to_gtk(std::function<void()> fn);

// Like post_to_gtk, but fn runs once delay has passed, without holding up the
// loop meanwhile. Any thread. After stop_gtk_queue, fn is destroyed un-run.
void post_to_gtk_after(std::chrono::milliseconds delay, std::function<void()> fn);

// Destroys every task still queued without running it, and makes later posts
// drop theirs. The application calls it when its loop has ended, so that a
// worker waiting in invoke_on_gtk is released instead of waiting for ever.
void stop_gtk_queue();

// Runs fn on the GTK thread and waits for its result. Workers only: the GTK
// thread waiting on itself would deadlock. fn returns a Result; when the loop
// has stopped and fn was dropped un-run, the answer is the error below.
template<typename Fn>
auto invoke_on_gtk(Fn fn) -> std::invoke_result_t<Fn&>
{
    using Answer = std::invoke_result_t<Fn&>;
    assert(!on_gtk_thread());
    auto task = std::make_shared<std::packaged_task<Answer()>>(std::move(fn));
    auto answer = task->get_future();
    post_to_gtk([task = std::move(task)] { (*task)(); });
    try {
        return answer.get();  // rethrows here whatever fn threw
    } catch (std::future_error const&) {
        return Error { "the window system has stopped" };  // shutdown dropped it un-run
    }
}

}
