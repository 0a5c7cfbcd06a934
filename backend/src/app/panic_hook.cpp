/*
 * Ends the process after a one-line report, reached either through std::terminate or by a direct
 * call to fatal.
 */
#include "app/panic_hook.h"

#include "host/panic.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace kesmor::app {
namespace {

[[noreturn]] void on_terminate() noexcept
{
    // Null when terminate was called without an exception, as when a joinable std::thread is
    // destroyed.
    if (auto exception = std::current_exception()) {
        try {
            std::rethrow_exception(exception);
        } catch (...) {
            host::report_panic("uncaught exception: " + host::current_exception_text());
        }
    } else {
        host::report_panic("the program was terminated");
    }
    // _Exit runs no destructors or atexit handlers, so buffered output is flushed first.
    std::fflush(nullptr);
    std::_Exit(FATAL_STATUS);
}

}

void install_panic_hook()
{
    std::set_terminate(on_terminate);
}

void fatal(std::string_view message, std::source_location where)
{
    host::report_panic(message, where);
    std::fflush(nullptr);
    std::_Exit(FATAL_STATUS);
}

}
