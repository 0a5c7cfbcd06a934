#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace kesmor::host {

// Writes the one report of an internal error: "[PANIC] {file}:{line}:{column}:
// {what}" on standard error. Any thread.
void report_panic(std::string_view what, std::source_location where = std::source_location::current());

// What the exception being handled says: its what(), or "unknown exception".
// Call only inside a catch block.
std::string current_exception_text();

// Runs fn and reports whatever it throws instead of letting it escape. Every
// callback that C code (GLib, GTK, WebKit) calls goes through it, because an
// exception unwinding through C frames ends the process.
template<typename Fn>
void guard_callback(Fn&& fn, std::source_location where = std::source_location::current()) noexcept
{
    try {
        fn();
    } catch (...) {
        report_panic(current_exception_text(), where);
    }
}

}
