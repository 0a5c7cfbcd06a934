#pragma once

#include "app/app_state.h"
#include "bridge/app_handle.h"
#include "bridge/command_context.h"
#include "bridge/command_dispatcher.h"
#include "db/open_database.h"
#include "temp_dir.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kesmor::bridge::testing {

// What a request was answered with: a value, or the text of its rejection.
struct Answer {
    std::optional<nlohmann::json> value;
    std::string error;
};

// A reply whose answer can be awaited.
class AwaitedReply {
public:
    AwaitedReply()
        : m_future(m_promise->get_future())
    {
    }

    Reply reply()
    {
        return Reply([promise = m_promise](Result<nlohmann::json> result) {
            Answer answer;
            if (result.ok())
                answer.value = std::move(result).value();
            else
                answer.error = result.error().message;
            promise->set_value(std::move(answer));
        });
    }

    bool answered_within(std::chrono::milliseconds limit)
    {
        return m_future.wait_for(limit) == std::future_status::ready;
    }

    // The answer, or a rejection naming the time-out when none came.
    Answer get(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        if (!answered_within(limit))
            return Answer { {}, "<no answer>" };
        return m_future.get();
    }

private:
    std::shared_ptr<std::promise<Answer>> m_promise = std::make_shared<std::promise<Answer>>();
    std::future<Answer> m_future;
};

// The values a dispatcher carries to the bodies: a real database in a
// temporary folder, shared by both states as at start-up.
struct FakeContext {
    // The state of a program without windows: the window commands are
    // rejected, never run.
    struct App : AppHandle {
        app::AppState app_state;
        app::AppState& state() override { return app_state; }
        Result<void> with_windows(std::function<void(spotlight::Spotlight&)>) override
        {
            return Error { "no windows in this test" };
        }
        Result<void> emit(std::string_view event, nlohmann::json const& payload) override
        {
            emitted.emplace_back(std::string(event), payload);
            return {};
        }
        std::vector<std::pair<std::string, nlohmann::json>> emitted;
    };
    kesmor::testing::TempDir folder;
    std::shared_ptr<db::Database> database = db::open_database_at(folder / "quilm.db").value();
    TicketState tickets { database };
    MemoryState memory { database };
    App app;
    CommandContext context() { return { tickets, memory, app }; }
};

// Sends one request, whose payload is given as JSON text, and waits for its
// answer.
inline Answer call(CommandDispatcher& dispatcher, std::string name, std::string const& payload = "{}")
{
    AwaitedReply awaited;
    dispatcher.dispatch_command({ std::move(name), nlohmann::json::parse(payload), "search", awaited.reply() });
    return awaited.get();
}

}
