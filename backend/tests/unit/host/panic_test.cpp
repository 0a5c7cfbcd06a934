/*
 * Checks the exit status and the text on standard error when an exception or a fatal failure ends
 * the process, and that guard_callback reports an exception and then returns.
 */
#include "app/panic_hook.h"
#include "host/panic.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace kesmor::app {
namespace {

// Death tests run in a child process; its whole standard error is matched.
TEST(PanicHookDeathTest, AnUncaughtExceptionOnAnyThreadIsOnePanicLine)
{
    // The anchors let no second line through; [^\n]* accepts whatever location is printed.
    EXPECT_EXIT(
        {
            install_panic_hook();
            std::thread([] { throw std::runtime_error("boom"); }).join();
        },
        ::testing::ExitedWithCode(FATAL_STATUS), "^\\[PANIC\\] [^\n]*: uncaught exception: boom\n$");
}

TEST(PanicHookDeathTest, AFatalFailureNamesWhereItArose)
{
    EXPECT_EXIT(fatal("Failed to initialize database: disk I/O error"), ::testing::ExitedWithCode(FATAL_STATUS),
        "^\\[PANIC\\] tests/unit/host/panic_test.cpp:[0-9]+:[0-9]+: Failed to initialize database: disk I/O error\n$");
}

TEST(GuardCallback, ReportsInsteadOfLettingAnExceptionEscape)
{
    // Status 7 comes from the statement after guard_callback, so it proves that control came back.
    EXPECT_EXIT(
        {
            host::guard_callback([] { throw std::logic_error("inside a callback"); });
            std::exit(7);
        },
        ::testing::ExitedWithCode(7), "^\\[PANIC\\] [^\n]*: inside a callback\n$");
}

}
}
