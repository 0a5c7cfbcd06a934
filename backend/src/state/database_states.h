#pragma once

#include "db/database.h"

#include <memory>

namespace kesmor {

// The managed state of the session and event commands. Shares the one
// Database with MemoryState.
struct TicketState {
    std::shared_ptr<db::Database> database;
};

// The managed state of the long-term memory commands.
struct MemoryState {
    std::shared_ptr<db::Database> database;
};

}
