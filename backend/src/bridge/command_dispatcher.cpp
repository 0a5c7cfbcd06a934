/*
 * Finds the table row for a request, queues both together, and answers the request on the thread
 * that runs the row. Both queues use the same run method, so inline and async commands differ only
 * in how many threads serve them.
 */
#include "bridge/command_dispatcher.h"

#include "bridge/argument_reader.h"
#include "bridge/command_table.h"
#include "platform/console.h"

#include <fmt/format.h>

#include <exception>

namespace kesmor::bridge {

CommandDispatcher::CommandDispatcher(CommandContext context)
    : CommandDispatcher(command_table(), context)
{
}

CommandDispatcher::CommandDispatcher(std::span<Command const> table, CommandContext context)
    : m_context(context)
    , m_pool(MAX_ASYNC_THREADS, [this](PendingCommand& pending) { run(pending); })
    , m_worker(1, [this](PendingCommand& pending) { run(pending); }, INLINE_LINGER)
{
    // The map's keys view the rows' names and its values point at the rows, so the table must
    // neither move nor change. When two rows share a name, emplace keeps the first.
    for (auto const& command : table)
        m_commands.emplace(command.name, &command);
}

bool CommandDispatcher::dispatch_command(CommandRequest request)
{
    auto found = m_commands.find(request.name);
    if (found == m_commands.end()) {
        request.reply.reject(fmt::format("Command {} not found", request.name));
        return false;
    }
    auto const* command = found->second;
    auto& queue = command->run == Run::Inline ? m_worker : m_pool;
    queue.push(std::make_unique<PendingCommand>(command, std::move(request)));
    return true;
}

void CommandDispatcher::run(PendingCommand& pending) noexcept
{
    auto const& command = *pending.command;
    auto& reply = pending.request.reply;
    // Its own try block matters because run is noexcept: an exception that escaped from here would
    // end the process.
    auto fail = [&](std::string_view what) {
        try {
            console::line("PANIC", fmt::format("command {} failed: {}", command.name, what));
            reply.reject(fmt::format("internal error in command {}: {}", command.name, what));
        } catch (...) {
            // Only allocation or the reply's answer function can throw here;
            // the reply is answered either way and nobody is left to tell.
        }
    };
    try {
        ArgumentReader arguments(command.name, pending.request.args);
        // An argument error comes back as a Result and is answered here; only exceptions reach the
        // handlers below.
        reply.answer(command.invoke(arguments, m_context));
    } catch (std::exception const& error) {
        fail(error.what());
    } catch (...) {
        fail("unknown exception");
    }
}

}
