/*
 * Generates the application context on a separate thread while the caller blocks in pthread_join.
 * The result comes back through a Job on the caller's stack, which stays valid because the caller
 * cannot return before the join. Failure never reaches the caller: the thread itself ends the
 * process.
 */
#include "app/context_thread.h"

#include "app/panic_hook.h"
#include "host/panic.h"
#include "platform/console.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace kesmor::app {
namespace {

struct Job {
    std::optional<config::AppContext> context;
};

[[noreturn]] void context_failed(std::string const& what)
{
    host::report_panic(what);
    console::write(console::Stream::Err, "the generated context panicked during creation");
    std::fflush(nullptr);
    std::_Exit(FATAL_STATUS);
}

void* run_job(void* data) noexcept
{
    auto& job = *static_cast<Job*>(data);
    pthread_setname_np(pthread_self(), "build-context");
    try {
        auto context = config::generate_context(config::packaged_assets());
        if (!context.ok())
            context_failed(context.error().message);
        job.context = std::move(context).value();
    } catch (...) {
        // An exception leaving this noexcept function would call std::terminate, so it is reported
        // the same way as an error result.
        context_failed(host::current_exception_text());
    }
    return nullptr;
}

}

config::AppContext build_context_thread()
{
    Job job;
    pthread_attr_t attributes;
    pthread_t thread;
    bool made = pthread_attr_init(&attributes) == 0;
    made = made && pthread_attr_setstacksize(&attributes, CONTEXT_STACK_SIZE) == 0;
    made = made && pthread_create(&thread, &attributes, run_job, &job) == 0;
    pthread_attr_destroy(&attributes);
    if (!made)
        fatal("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    // Holds a value here, since a thread that could not store one has already ended the process.
    return std::move(*job.context);
}

}
