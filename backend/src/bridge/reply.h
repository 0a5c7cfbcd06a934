#pragma once

#include "platform/result.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace kesmor::bridge {

// The answer channel of one command request. It is answered exactly once:
// resolved with a JSON value or rejected with a text. The first answer wins and
// later ones are ignored; a reply destroyed unanswered rejects with DROPPED, so
// no request is ever left waiting. Move-only.
//
// The answer function runs on the thread that answers (a command worker, or
// the thread that drops the reply); it must carry the answer to wherever the
// request came from. Any thread, one at a time.
class Reply {
public:
    static constexpr char const* DROPPED = "the request was dropped before it was answered";

    using Answer = std::function<void(Result<nlohmann::json>)>;

    explicit Reply(Answer answer);
    Reply(Reply&& other) noexcept;
    Reply& operator=(Reply&& other) noexcept;
    Reply(Reply const&) = delete;
    Reply& operator=(Reply const&) = delete;
    ~Reply();

    void resolve(nlohmann::json value);
    void reject(std::string message);
    void answer(Result<nlohmann::json> result);

    bool answered() const { return !m_answer; }

private:
    void drop() noexcept;

    Answer m_answer;
};

}
