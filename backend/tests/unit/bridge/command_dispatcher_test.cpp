/*
 * Runs a dispatcher on a small command table of its own and checks threads, order, errors and
 * stopping, then checks the one-answer rule of Reply alone. The table's bodies record their
 * argument and thread, throw, or wait at a gate, with inline and async variants of each. Tests
 * either use call, which waits for the answer, or send, which leaves the waiting to the test so
 * that requests can pile up or overlap. A test that holds bodies has to open the gate before it
 * collects their answers, or they give up after ten seconds and answer false.
 */
#include "bridge/command_dispatcher.h"

#include "bridge_test_support.h"
#include "console_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kesmor::bridge {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using kesmor::testing::ConsoleCapture;
using testing::AwaitedReply;
using testing::call;

// A gate that bodies wait at until the test opens it, or until ten seconds
// pass, so a broken test fails rather than hangs.
class Gate {
public:
    // Returns false when the ten seconds pass, which a holding body passes on as its answer, so a
    // test expecting true fails.
    bool wait()
    {
        std::unique_lock guard(m_mutex);
        // Counts arrivals and is never lowered, so reached_by means that many have come in all,
        // even if some have left. One condition variable serves both arrivals and the opening,
        // hence notify_all.
        ++m_waiting;
        m_changed.notify_all();
        return m_changed.wait_for(guard, 10s, [this] { return m_open; });
    }
    void open()
    {
        std::lock_guard guard(m_mutex);
        // The gate never closes again: bodies that arrive later go straight through.
        m_open = true;
        m_changed.notify_all();
    }
    // Waits until count bodies are at the gate.
    bool reached_by(int count)
    {
        std::unique_lock guard(m_mutex);
        // The condition is tested before sleeping, so arrivals from before this call count too.
        return m_changed.wait_for(guard, 10s, [&] { return m_waiting >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_waiting = 0;
    bool m_open = false;
};

class CommandDispatcherTest : public ::testing::Test {
protected:
    CommandDispatcherTest()
    {
        auto run_in = [this](ArgumentReader const& in, CommandContext& context) -> Result<json> {
            std::int32_t index = 0;
            // Reading comes before recording, so a bad or absent argument returns here and leaves
            // m_runs untouched.
            KESMOR_TRY(in.read("i", index));
            // Compares addresses, not contents, so a body that was handed a copy of the state
            // would be noticed.
            if (&context.tickets != &m_context.tickets || &context.memory != &m_context.memory || &context.app != &m_context.app)
                return Error { "not the dispatcher's context" };
            // Async bodies may record while another body or the test is using the list.
            std::lock_guard guard(m_mutex);
            m_runs.push_back({ index, std::this_thread::get_id() });
            return json(index);
        };
        // throw_async throws an int, which isn't a std::exception, to reach the report that has no
        // message to quote.
        m_table = {
            { "record", Run::Inline, run_in },
            { "record_async", Run::Async, run_in },
            { "throw", Run::Inline, [](ArgumentReader const&, CommandContext&) -> Result<json> { throw std::runtime_error("index 7 out of range"); } },
            { "throw_async", Run::Async, [](ArgumentReader const&, CommandContext&) -> Result<json> { throw 42; } },
            { "hold", Run::Inline, [this](ArgumentReader const&, CommandContext&) -> Result<json> { return json(m_gate.wait()); } },
            { "hold_async", Run::Async, [this](ArgumentReader const&, CommandContext&) -> Result<json> { return json(m_gate.wait()); } },
        };
        // Made only once the table is filled. As the last member it is also destroyed first, while
        // the gate, the mutex and the list its bodies use still exist.
        m_dispatcher.emplace(m_table, m_context.context());
    }

    struct RunRecord {
        int index;
        std::thread::id thread;
    };

    std::vector<RunRecord> runs()
    {
        // Returns a copy, so the tests can look through it without holding the lock.
        std::lock_guard guard(m_mutex);
        return m_runs;
    }

    bool send(std::string name, AwaitedReply& awaited, json args = json::object())
    {
        return m_dispatcher->dispatch_command({ std::move(name), std::move(args), "search", awaited.reply() });
    }

    testing::FakeContext m_context;
    std::vector<Command> m_table;
    Gate m_gate;
    std::mutex m_mutex;
    std::vector<RunRecord> m_runs;
    std::optional<CommandDispatcher> m_dispatcher;
};

TEST_F(CommandDispatcherTest, AThrowingBodyIsReportedAndRejectedAndTheNextRequestWorks)
{
    ConsoleCapture capture;
    auto thrown = call(*m_dispatcher, "throw");
    EXPECT_FALSE(thrown.value);
    EXPECT_EQ(thrown.error, "internal error in command throw: index 7 out of range");
    auto thrown_async = call(*m_dispatcher, "throw_async");
    EXPECT_EQ(thrown_async.error, "internal error in command throw_async: unknown exception");

    // The second command is sent only after the first was answered, which fixes the order of the
    // two reports.
    EXPECT_EQ(capture.texts(console::Stream::Err),
        (std::vector<std::string> { "[PANIC] command throw failed: index 7 out of range",
            "[PANIC] command throw_async failed: unknown exception" }));

    EXPECT_EQ(call(*m_dispatcher, "record", R"({"i": 1})").value, json(1));
    EXPECT_EQ(call(*m_dispatcher, "record_async", R"({"i": 2})").value, json(2));
}

TEST_F(CommandDispatcherTest, AnArgumentErrorRejectsBeforeTheBody)
{
    EXPECT_EQ(call(*m_dispatcher, "record", R"({"i": 1.5})").error,
        "invalid args `i` for command `record`: invalid type: floating point `1.5`, expected i32");
    EXPECT_EQ(call(*m_dispatcher, "record_async").error,
        "invalid args `i` for command `record_async`: command record_async missing required key i");
    // Neither request got as far as recording a run.
    EXPECT_TRUE(runs().empty());
}

TEST_F(CommandDispatcherTest, InlineRequestsRunInArrivalOrderOnOneWorkerThread)
{
    constexpr int COUNT = 200;
    std::vector<AwaitedReply> replies(COUNT);
    // All are sent before any answer is awaited, so that requests can queue up and their order is
    // put to the test.
    for (int i = 0; i < COUNT; ++i)
        ASSERT_TRUE(send("record", replies[i], { { "i", i } }));
    for (int i = 0; i < COUNT; ++i)
        ASSERT_EQ(replies[i].get().value, json(i));

    // A body records before it returns its answer, so once every answer is in, the list is
    // complete.
    auto recorded = runs();
    ASSERT_EQ(recorded.size(), static_cast<std::size_t>(COUNT));
    for (int i = 0; i < COUNT; ++i) {
        EXPECT_EQ(recorded[i].index, i);
        EXPECT_EQ(recorded[i].thread, recorded[0].thread);
    }
    EXPECT_NE(recorded[0].thread, std::this_thread::get_id());
}

// The inline worker watches for the next request a while before it sleeps,
// and sleeps at once after a long pause: requests spaced around either time,
// awaited one by one or sent without waiting, are each answered, in order.
TEST_F(CommandDispatcherTest, InlineRequestsAtAnySpacingAreEachAnsweredInOrder)
{
    // Besides short gaps and one long pause, the values lie just below and above 30 and 60
    // microseconds. A sleep may last longer than asked, so each gap is a minimum.
    std::vector<std::chrono::microseconds> const gaps { 0us, 5us, 20us, 29us, 31us, 45us, 59us, 61us, 100us, 2ms };
    int index = 0;
    for (bool awaited : { true, false }) {
        std::vector<AwaitedReply> replies(gaps.size() * 3);
        for (std::size_t i = 0; i < replies.size(); ++i) {
            ASSERT_TRUE(send("record", replies[i], { { "i", index + static_cast<int>(i) } }));
            if (awaited)
                ASSERT_EQ(replies[i].get().value, json(index + static_cast<int>(i)));
            std::this_thread::sleep_for(gaps[i % gaps.size()]);
        }
        // Skipped in the awaited pass, because a future gives up its answer only once.
        for (std::size_t i = 0; i < replies.size() && !awaited; ++i)
            ASSERT_EQ(replies[i].get().value, json(index + static_cast<int>(i)));
        // Numbers go on across the passes, 0 to 29 and then 30 to 59, so the final check covers
        // the order of all 60 runs.
        index += static_cast<int>(replies.size());
    }
    auto recorded = runs();
    ASSERT_EQ(recorded.size(), static_cast<std::size_t>(index));
    for (int i = 0; i < index; ++i)
        EXPECT_EQ(recorded[i].index, i);
}

TEST_F(CommandDispatcherTest, ASlowAsyncCommandDoesNotHoldUpInlineOnes)
{
    AwaitedReply slow;
    ASSERT_TRUE(send("hold_async", slow));
    // Makes sure the slow body is really running before the inline command is sent.
    ASSERT_TRUE(m_gate.reached_by(1));

    EXPECT_EQ(call(*m_dispatcher, "record", R"({"i": 3})").value, json(3));
    EXPECT_FALSE(slow.answered_within(0ms));

    m_gate.open();
    EXPECT_EQ(slow.get().value, json(true));
}

TEST_F(CommandDispatcherTest, AsyncCommandsRunAtTheSameTime)
{
    // More than a small fixed pool would hold: each body waits until all are in.
    constexpr int COUNT = 12;
    std::vector<AwaitedReply> replies(COUNT);
    for (auto& reply : replies)
        ASSERT_TRUE(send("hold_async", reply));
    // If fewer than twelve could run together, the rest would never arrive while the others wait,
    // and this would time out as false.
    EXPECT_TRUE(m_gate.reached_by(COUNT));
    m_gate.open();
    for (auto& reply : replies)
        EXPECT_EQ(reply.get().value, json(true));
}

TEST_F(CommandDispatcherTest, RequestsNotStartedAreRejectedWhenTheDispatcherStops)
{
    AwaitedReply running, queued;
    ASSERT_TRUE(send("hold", running));
    // Waits behind the held body, since inline commands share one worker.
    ASSERT_TRUE(send("record", queued, { { "i", 5 } }));
    ASSERT_TRUE(m_gate.reached_by(1));

    // Stopping happens on another thread so that this one stays free to check the answers and open
    // the gate while the body is still held.
    std::thread stopper([this] { m_dispatcher.reset(); });
    // Answered while the running body still holds the worker.
    EXPECT_EQ(queued.get().error, Reply::DROPPED);
    EXPECT_FALSE(running.answered_within(0ms));
    // Must come before the join, so that the held body can finish without waiting out its time
    // limit.
    m_gate.open();
    stopper.join();
    EXPECT_EQ(running.get().value, json(true));
    EXPECT_TRUE(runs().empty());
}

// Keeps the answers of several replies in the order they arrive. Its replies hold a pointer to it,
// so it must outlive them.
struct Recorder {
    std::vector<std::string> answers;
    Reply reply()
    {
        return Reply([this](Result<json> result) { answers.push_back(result.ok() ? result.value().dump() : "error: " + result.error().message); });
    }
};

TEST(Reply, AnswersExactlyOnce)
{
    Recorder recorder;
    {
        auto reply = recorder.reply();
        reply.resolve({ { "ok", true } });
        // Comes too late: it adds no entry to the answers.
        reply.reject("late");
        EXPECT_TRUE(reply.answered());
    }
    { auto dropped = recorder.reply(); }
    {
        auto moved = recorder.reply();
        // The answer moves with the reply, so the emptied one must add no rejection when it is
        // destroyed.
        auto target = std::move(moved);
        target.reject("once");
    }
    {
        auto overwritten = recorder.reply();
        // The first reply is still unanswered when it is replaced, so its rejection is recorded
        // here, ahead of the "null" of the second.
        overwritten = recorder.reply();
        overwritten.resolve(nullptr);
    }
    EXPECT_EQ(recorder.answers,
        (std::vector<std::string> { R"({"ok":true})", std::string("error: ") + Reply::DROPPED, "error: once",
            std::string("error: ") + Reply::DROPPED, "null" }));
}

TEST(Reply, AnAnswerFunctionThatThrowsStillCountsAsTheAnswer)
{
    int calls = 0;
    {
        Reply reply([&](Result<json>) {
            ++calls;
            throw std::runtime_error("transport closed");
        });
        // The exception reaches whoever resolves the reply instead of being swallowed.
        EXPECT_THROW(reply.resolve(1), std::runtime_error);
        EXPECT_TRUE(reply.answered());
    }
    // Checked after the reply is destroyed, so a second call from its destructor would be counted
    // as well.
    EXPECT_EQ(calls, 1);
}

}
}
