#pragma once

#include "state/database_states.h"

namespace kesmor::bridge {

class AppHandle;

// The values a command receives without a key. They are set when the
// dispatcher is built and outlive it; neither is owned here.
struct CommandContext {
    TicketState& tickets;
    MemoryState& memory;
    AppHandle& app;
};

}
