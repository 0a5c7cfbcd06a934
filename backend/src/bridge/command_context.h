#pragma once

#include "state/database_states.h"

namespace kesmor::commands::system {
struct SystemContext;
}
namespace kesmor::platform {
class Notifier;
}
namespace kesmor::tools {
struct NativeToolContext;
}
namespace kesmor::web {
struct WebContext;
}
namespace kesmor::crypto {
struct CryptoContext;
}
namespace kesmor::identity {
struct IdentityContext;
}
namespace kesmor::mcp {
struct McpContext;
}
namespace kesmor::stt {
struct SpeechContext;
}

namespace kesmor::bridge {

class AppHandle;

// The values a command receives without a key. They are set when the
// dispatcher is built and outlive it; none is owned here. A row whose optional
// part is absent (in tests of other rows) is rejected as not available.
struct CommandContext {
    TicketState& tickets;
    MemoryState& memory;
    AppHandle& app;
    commands::system::SystemContext* system = nullptr;
    crypto::CryptoContext* crypto = nullptr;
    identity::IdentityContext* identity = nullptr;
    platform::Notifier* notifier = nullptr;
    tools::NativeToolContext* tools = nullptr;
    web::WebContext const* web = nullptr;
    mcp::McpContext* mcp = nullptr;
    stt::SpeechContext* speech = nullptr;
};

}
