#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

namespace kesmor::host {

// Who sent a bridge message. The host fills it in from the web view that
// received the message; nothing of it comes from the page's own text.
struct Caller {
    // The label of the window that holds the calling web view ("search",
    // "settings"); the web view carries the same label.
    std::string window;
    // The URL of the page that sent the message.
    std::string url;
    // True when the page is at the app origin (app://localhost).
    bool local = false;
};

// One request of a page: a command name and one JSON object of arguments.
struct Request {
    std::string command;
    nlohmann::json args = nlohmann::json::object();
    Caller caller;
};

// The answer channel of one request, used exactly once: resolve with a JSON
// value or reject with a text. Move-only; any thread may answer, and the answer
// reaches the page on the GTK thread.
//
// A reply that ends unanswered rejects with DROPPED ("internal error in
// command {name}: the request was dropped unanswered"), so every request gets
// exactly one answer. While an exception unwinds through it, the reply leaves
// the answer to a ReplyWatch that catches the exception (see below); without
// one it still rejects with DROPPED. A second answer is a bug and is ignored.
class Reply {
public:
    static constexpr char const* DROPPED = "internal error in command {}: the request was dropped unanswered";

    // The one answer: ok and its value, or the rejection text.
    struct Answer {
        bool ok = true;
        nlohmann::json value;
        std::string error;
    };
    using Deliver = std::function<void(Answer)>;

    // deliver receives the one answer, on the thread that gives it.
    Reply(std::string command, Deliver deliver);
    Reply(Reply&&) noexcept;
    Reply& operator=(Reply&&) noexcept;
    Reply(Reply const&) = delete;
    Reply& operator=(Reply const&) = delete;
    ~Reply();

    void resolve(nlohmann::json value);
    void reject(std::string message);

    // The command this reply answers, for error texts.
    std::string const& command() const;
    bool answered() const;

    struct State;

private:
    friend class ReplyWatch;
    std::shared_ptr<State> m_state;
};

// Watches a reply that is handed on to code that may throw. Whoever catches
// the exception calls reject_if_unanswered with the internal-error text, so
// the page learns what went wrong instead of DROPPED:
//
//     ReplyWatch watch(reply);
//     try { handler(std::move(request), std::move(reply)); }
//     catch (...) { watch.reject_if_unanswered(internal_error_text(name)); }
class ReplyWatch {
public:
    explicit ReplyWatch(Reply const& reply);
    ~ReplyWatch();
    ReplyWatch(ReplyWatch const&) = delete;
    ReplyWatch& operator=(ReplyWatch const&) = delete;

    void reject_if_unanswered(std::string message);

private:
    std::shared_ptr<Reply::State> m_state;
};

// "internal error in command {command}: {what}", with what the exception
// being handled says (for use inside a catch block).
std::string internal_error_text(std::string_view command);

// The application's handler of every admitted request whose name does not
// begin with "plugin:". Called on the GTK thread; it must not block (long work
// goes to threads of its own) and answers through the reply, also for a name it
// does not know ("Command {} not found").
using CommandHandler = std::function<void(Request request, Reply reply)>;

}
