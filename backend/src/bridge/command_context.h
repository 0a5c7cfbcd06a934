#pragma once

#include "state/database_states.h"

namespace kesmor::bridge {

class AppHandle;
}
namespace kesmor::crypto {
struct CryptoContext;
}
namespace kesmor::identity {
struct IdentityContext;
}

namespace kesmor::bridge {

// The values a command receives without a key. They are set when the
// dispatcher is built and outlive it; none is owned here.
struct CommandContext {
    TicketState& tickets;
    MemoryState& memory;
    AppHandle& app;
    // Optional so that tests build only what they use; a row whose context is
    // missing rejects its request.
    crypto::CryptoContext* crypto = nullptr;
    identity::IdentityContext* identity = nullptr;
};

}
