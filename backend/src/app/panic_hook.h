#pragma once

#include <source_location>
#include <string_view>

namespace kesmor::app {

// The exit status of every fatal start-up failure and uncaught exception.
inline constexpr int FATAL_STATUS = 101;

// Replaces the runtime's report of an uncaught exception, on any thread, by
// one "[PANIC] " line, after which the process ends with FATAL_STATUS. Nothing
// else is printed for it.
void install_panic_hook();

// Reports a fatal failure with a "[PANIC] " line and ends the process with
// FATAL_STATUS at once.
[[noreturn]] void fatal(std::string_view message, std::source_location where = std::source_location::current());

}
