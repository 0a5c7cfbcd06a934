#include "bridge/reply.h"

#include <utility>

namespace kesmor::bridge {

Reply::Reply(Answer answer)
    : m_answer(std::move(answer))
{
}

Reply::Reply(Reply&& other) noexcept
    : m_answer(std::exchange(other.m_answer, nullptr))
{
}

Reply& Reply::operator=(Reply&& other) noexcept
{
    if (this != &other) {
        drop();
        m_answer = std::exchange(other.m_answer, nullptr);
    }
    return *this;
}

Reply::~Reply() { drop(); }

void Reply::resolve(nlohmann::json value) { answer(std::move(value)); }

void Reply::reject(std::string message) { answer(Error { std::move(message) }); }

void Reply::answer(Result<nlohmann::json> result)
{
    // Taken out first, so that an answer function that throws still leaves the
    // reply answered and the destructor does not answer a second time.
    auto answer = std::exchange(m_answer, nullptr);
    if (answer)
        answer(std::move(result));
}

void Reply::drop() noexcept
{
    // A reply already answered, or moved from, has nothing to drop: building
    // the rejection's text for it would cost an allocation every move.
    if (!m_answer)
        return;
    try {
        reject(DROPPED);
    } catch (...) {
        // Nothing can be reported from here; the answer function failed.
    }
}

}
