/*
 * Builds the one-line report of an internal error and, inside a catch block, recovers the text of
 * the exception in flight by rethrowing it and catching it by type.
 */
#include "host/panic.h"

#include "platform/console.h"

#include <exception>
#include <string>

namespace kesmor::host {

void report_panic(std::string_view what, std::source_location where)
{
    // Paths below the source tree's backend/ folder read as they do in the tree.
    std::string_view file = where.file_name();
    // The last "/backend/" counts, and 9 is its length: "/src/backend/host/window.cpp" becomes
    // "host/window.cpp". A path without it stays whole.
    if (auto at = file.rfind("/backend/"); at != std::string_view::npos)
        file.remove_prefix(at + 9);
    console::line("PANIC", std::string(file) + ":" + std::to_string(where.line()) + ":" + std::to_string(where.column())
            + ": " + std::string(what));
}

std::string current_exception_text()
{
    try {
        throw;
    } catch (std::exception const& error) {
        return error.what();
    } catch (...) {
        return "unknown exception";
    }
}

}
