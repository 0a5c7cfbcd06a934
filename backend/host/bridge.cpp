#include "host/bridge.h"

#include "host/panic.h"

#include <fmt/format.h>

#include <atomic>
#include <cassert>
#include <exception>

namespace kesmor::host {

// Shared by the reply and any ReplyWatch. The last owner to go answers for a
// request that nobody answered.
struct Reply::State {
    std::string command;
    Deliver deliver;
    std::atomic<bool> answered = false;

    // False when the request was answered already.
    bool try_answer(Answer answer)
    {
        if (answered.exchange(true))
            return false;
        deliver(std::move(answer));
        return true;
    }

    void answer(Answer answer)
    {
        [[maybe_unused]] bool first = try_answer(std::move(answer));
        assert(first && "a bridge request was answered twice");
    }

    void reject_dropped()
    {
        try_answer({ false, nullptr, fmt::format(fmt::runtime(DROPPED), command) });
    }

    ~State()
    {
        guard_callback([&] { reject_dropped(); });
    }
};

Reply::Reply(std::string command, Deliver deliver)
    : m_state(std::make_shared<State>())
{
    m_state->command = std::move(command);
    m_state->deliver = std::move(deliver);
}

Reply::Reply(Reply&&) noexcept = default;
Reply& Reply::operator=(Reply&& other) noexcept
{
    if (this != &other) {
        if (m_state && std::uncaught_exceptions() == 0)
            guard_callback([&] { m_state->reject_dropped(); });
        m_state = std::move(other.m_state);
    }
    return *this;
}

Reply::~Reply()
{
    // While an exception unwinds, a ReplyWatch further up may answer with
    // what went wrong; the state answers DROPPED if none does.
    if (m_state && std::uncaught_exceptions() == 0)
        guard_callback([&] { m_state->reject_dropped(); });
}

void Reply::resolve(nlohmann::json value)
{
    assert(m_state && "a moved-from reply");
    m_state->answer({ true, std::move(value), {} });
}

void Reply::reject(std::string message)
{
    assert(m_state && "a moved-from reply");
    m_state->answer({ false, nullptr, std::move(message) });
}

std::string const& Reply::command() const
{
    return m_state->command;
}

bool Reply::answered() const
{
    return m_state->answered.load();
}

ReplyWatch::ReplyWatch(Reply const& reply)
    : m_state(reply.m_state)
{
}

ReplyWatch::~ReplyWatch() = default;

void ReplyWatch::reject_if_unanswered(std::string message)
{
    if (m_state)
        m_state->try_answer({ false, nullptr, std::move(message) });
}

std::string internal_error_text(std::string_view command)
{
    return fmt::format("internal error in command {}: {}", command, current_exception_text());
}

}
