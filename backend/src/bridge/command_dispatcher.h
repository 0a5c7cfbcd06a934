#pragma once

#include "bridge/command.h"
#include "bridge/command_context.h"
#include "bridge/command_queue.h"
#include "bridge/command_request.h"

#include <chrono>
#include <span>
#include <string_view>
#include <unordered_map>

namespace kesmor::bridge {

// Routes every command request of the web tier to its row of the command
// table. Inline commands run one at a time, in the order they arrive, on one
// command worker thread (never on the GTK thread); async commands run on a
// pool, beside each other and beside the inline ones.
//
// Every request gets exactly one answer: the body's result, its error text, an
// argument error, "Command {name} not found", or, when the body throws,
// "internal error in command {name}: {what}" after a "[PANIC] " line; the next
// request is served as usual. Requests not yet started when the dispatcher is
// destroyed are rejected (Reply::DROPPED); running ones are waited for.
//
// dispatch_command: any thread. The context outlives the dispatcher.
class CommandDispatcher {
public:
    // Threads of the async pool at most; more async requests wait their turn.
    static constexpr std::size_t MAX_ASYNC_THREADS = 16;
    // How long the inline worker watches for the next request before it
    // sleeps, in a burst (CommandQueue). A page that sends many requests at
    // once hands the GTK thread one of them every 10 to 20 µs; waking a
    // sleeping worker for each would cost the GTK thread, the one every
    // request passes through, more than answering takes.
    static constexpr std::chrono::microseconds INLINE_LINGER { 30 };

    // With the application's command table.
    explicit CommandDispatcher(CommandContext context);
    // With another table (tests); the rows must outlive the dispatcher.
    CommandDispatcher(std::span<Command const> table, CommandContext context);

    // Queues the request on the worker or the pool and returns true, or, when no
    // command bears the name (exact match), rejects it with "Command {} not
    // found" and returns false. Never runs a body on the calling thread.
    bool dispatch_command(CommandRequest request);

private:
    void run(PendingCommand& pending) noexcept;

    CommandContext m_context;
    std::unordered_map<std::string_view, Command const*> m_commands;
    // Destroyed first (declared last), so no thread still runs a row when the
    // members above go away.
    CommandQueue m_pool;
    CommandQueue m_worker;
};

}
