// The application's own table behind one dispatcher: a native tool that runs
// long holds up none of the commands sent after it.
#include "bridge/command_dispatcher.h"

#include "bridge_test_support.h"
#include "commands/tools/native_tool_context.h"
#include "commands/tools/tool_result_cache.h"
#include "fake_user_folders.h"
#include "platform/process_runner.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace kesmor::bridge {
namespace {

    using json = nlohmann::json;
    using namespace std::chrono_literals;
    using testing::AwaitedReply;

    // A process runner whose runs wait until the test lets them end, or ten
    // seconds pass, so a broken test fails rather than hangs. Runs overlap.
    class HeldRunner final : public platform::ProcessRunner {
    public:
        // Counts the run, wakes reached_by() and then waits. The wait gives up the mutex, which is
        // what lets a second run enter and be counted while the first is held. A run that times
        // out returns the same outcome as a released one.
        Result<platform::ProcessOutcome> run(platform::ProcessSpec const&) override
        {
            std::unique_lock guard(m_mutex);
            ++m_running;
            m_changed.notify_all();
            m_changed.wait_for(guard, 10s, [this] { return m_released; });
            platform::ProcessOutcome outcome;
            // The last check of the test looks for this word in the answer of each tool.
            outcome.stdout_bytes = "done\n";
            return outcome;
        }
        // Returns true as soon as that many runs have begun, also when they began before the call,
        // and false after ten seconds.
        bool reached_by(int count)
        {
            std::unique_lock guard(m_mutex);
            return m_changed.wait_for(guard, 10s, [&] { return m_running >= count; });
        }
        // The flag stays set, so later runs return at once and a second call, such as the one in
        // the fixture's destructor, changes nothing.
        void release()
        {
            std::lock_guard guard(m_mutex);
            m_released = true;
            m_changed.notify_all();
        }

    private:
        std::mutex m_mutex;
        std::condition_variable m_changed;
        // Counts runs that have begun and is not lowered when one ends.
        int m_running = 0;
        bool m_released = false;
    };

    class ToolDispatchTest : public ::testing::Test {
    protected:
        // The tools are put into the context before the dispatcher is built from it; the optional
        // member makes this late construction possible.
        ToolDispatchTest()
        {
            auto context = m_fake.context();
            context.tools = &m_tools;
            m_dispatcher.emplace(context);
        }
        ~ToolDispatchTest() override
        {
            // Whatever a failed check left waiting ends before the dispatcher does.
            m_held.release();
            m_dispatcher.reset();
        }

        // A failed ASSERT leaves only this helper, not the test that called it.
        void send(std::string name, json args, Reply reply)
        {
            ASSERT_TRUE(
                m_dispatcher->dispatch_command({ std::move(name), std::move(args), "search", std::move(reply) }));
        }
        // The held runner takes the place of a real one, so no shell sleeps; the run lasts until
        // release(). The awaited object must live until the reply has come.
        void send_tool(AwaitedReply& awaited)
        {
            send("execute_native_tool", { { "toolName", "shell_bash" }, { "argsJson", R"({"command": "sleep 10"})" } },
                awaited.reply());
        }

        testing::FakeContext m_fake;
        HeldRunner m_held;
        platform::FakeUserFolders m_folders = platform::FakeUserFolders::under(m_fake.folder.path());
        tools::ToolResultCache m_cache;
        // Built from the folders, the cache and the runner, so it has to be declared after them.
        tools::NativeToolContext m_tools { .user_folders = m_folders, .cache = m_cache, .processes = &m_held };
        // Declared last, so that it is destroyed before the parts it works with.
        std::optional<CommandDispatcher> m_dispatcher;
    };

    TEST_F(ToolDispatchTest, ARunningToolHoldsUpNoCommandAndTheOthersKeepTheirOrder)
    {
        AwaitedReply first_tool, second_tool;
        send_tool(first_tool);
        send_tool(second_tool);
        // Both tools run at once, neither waits for the other.
        ASSERT_TRUE(m_held.reached_by(2));

        // The state and window-less commands behind them, answered in the order
        // they were sent while both tools still run.
        std::vector<std::pair<std::string, json>> const commands {
            { "get_os_info", json::object() },
            { "start_session", json::object() },
            { "get_native_tools", json::object() },
            { "get_all_sessions", json::object() },
            { "search_events", { { "query", "x" }, { "limit", 10 } } },
            { "get_os_info", json::object() },
        };
        // The replies capture these four by reference and may run on another thread, so each
        // access takes the mutex.
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::size_t> answered;
        std::vector<std::string> errors;
        for (std::size_t i = 0; i < commands.size(); ++i)
            send(commands[i].first, commands[i].second, Reply([&, i](Result<json> result) {
                std::lock_guard guard(mutex);
                answered.push_back(i);
                if (!result.ok())
                    errors.push_back(commands[i].first + ": " + result.error().message);
                changed.notify_all();
            }));
        {
            // The inner block ends the lock before the tools are released and awaited.
            std::unique_lock guard(mutex);
            ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return answered.size() == commands.size(); }));
            // Each reply stored its index in the list, so a rising sequence means that the answers
            // came in the order of sending.
            EXPECT_EQ(answered, (std::vector<std::size_t> { 0, 1, 2, 3, 4, 5 }));
            // The message is evaluated only when the check fails, so front() is not called on an
            // empty list.
            EXPECT_TRUE(errors.empty()) << errors.front();
        }
        // A wait of zero only looks whether a reply is there; one would mean that the tool had not
        // been held during the commands.
        EXPECT_FALSE(first_tool.answered_within(0ms));
        EXPECT_FALSE(second_tool.answered_within(0ms));

        m_held.release();
        for (auto* tool : { &first_tool, &second_tool }) {
            auto answer = tool->get();
            ASSERT_TRUE(answer.value) << answer.error;
            EXPECT_NE(answer.value->get<std::string>().find("done"), std::string::npos);
        }
    }

}
}
