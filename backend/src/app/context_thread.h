#pragma once

#include "app_context.h"

#include <cstddef>

namespace kesmor::app {

inline constexpr std::size_t CONTEXT_STACK_SIZE = 8 * 1024 * 1024;

// Runs generate_context on a thread of its own with an 8 MiB stack, named
// for its role, waits for it and answers its result. Fatal (status 101) when
// the thread cannot be made ("unable to create thread with 8MiB stack") or
// the context fails, after a "[PANIC] " line and the line "the generated
// context panicked during creation".
config::AppContext build_context_thread();

}
