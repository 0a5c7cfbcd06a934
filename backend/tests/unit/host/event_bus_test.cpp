/*
 * Checks that events reach only the views listening for them, on the GTK thread and in the order
 * sent. Emitting just queues the work; the delivery callback runs once the test iterates the GTK
 * loop, so each test emits first, then iterates and compares. Payloads arrive as JSON text.
 */
#include "host/event_bus.h"
#include "host/gtk_thread.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace kesmor::host {
namespace {

using namespace std::chrono_literals;

struct Delivered {
    std::string label, event, payload;
    bool operator==(Delivered const&) const = default;
};

class EventBusTest : public ::testing::Test {
protected:
    // The test's own thread becomes the GTK thread, the one that later runs the loop.
    void SetUp() override { record_gtk_thread(); }

    // Declared before the bus, whose callback writes into it, so it is built first and destroyed
    // last.
    std::vector<Delivered> delivered;
    EventBus bus { [this](std::string const& l, std::string const& e, std::string const& p) { delivered.push_back({ l, e, p }); } };
};

TEST_F(EventBusTest, DeliversToListenersOnlyOnTheGtkThreadInOrder)
{
    ASSERT_TRUE(bus.listen("search", "tick").ok());
    ASSERT_TRUE(bus.listen("settings", "other").ok());
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            (void)bus.emit("tick", i);
        (void)bus.emit_to("settings", "other", "x");
        (void)bus.emit_to("search", "other", "not listening");
    });
    // After the join all five emits are done, so an empty list proves that nothing was delivered
    // from the worker.
    worker.join();
    EXPECT_TRUE(delivered.empty()) << "nothing arrives before the loop runs";
    // Three ticks and one event for settings make four; the last emit has no listener in search.
    ASSERT_TRUE(iterate_gtk_until([&] { return delivered.size() == 4; }, 5s));
    // A condition that stays false keeps the loop running for 50 ms, so an unwanted fifth delivery
    // would show up.
    iterate_gtk_until([] { return false; }, 50ms);
    EXPECT_EQ(delivered, (std::vector<Delivered> { { "search", "tick", "0" }, { "search", "tick", "1" },
                             { "search", "tick", "2" }, { "settings", "other", "\"x\"" } }));
}

TEST_F(EventBusTest, ReadyJsonTextTravelsAsItIs)
{
    ASSERT_TRUE(bus.listen("search", "stt-audio-chunk").ok());
    ASSERT_TRUE(bus.emit_json_text("stt-audio-chunk", "[0.1,null,-1e-45]").ok());
    EXPECT_FALSE(bus.emit_json_text("bad name", "1").ok());
    ASSERT_TRUE(iterate_gtk_until([&] { return delivered.size() == 1; }, 5s));
    // The number keeps its spelling because the text is not parsed and written again.
    EXPECT_EQ(delivered[0], (Delivered { "search", "stt-audio-chunk", "[0.1,null,-1e-45]" }));
}

TEST_F(EventBusTest, ForgettingAViewDropsItsListeners)
{
    ASSERT_TRUE(bus.listen("search", "tick").ok());
    ASSERT_TRUE(bus.listen("search", "tock").ok());
    bus.unlisten("search", "tock");
    EXPECT_TRUE(bus.listens("search", "tick"));
    EXPECT_FALSE(bus.listens("search", "tock"));
    bus.forget("search");
    EXPECT_FALSE(bus.listens("search", "tick"));
    (void)bus.emit("tick", 1);
    // The loop must run here, or the list would be empty just because nothing had been handled
    // yet.
    iterate_gtk_until([] { return false; }, 50ms);
    EXPECT_TRUE(delivered.empty());
}

TEST_F(EventBusTest, TextThatIsNotUtf8IsReplacedNotFatal)
{
    ASSERT_TRUE(bus.listen("search", "tick").ok());
    ASSERT_TRUE(bus.emit("tick", std::string("a\xff")).ok());
    ASSERT_TRUE(iterate_gtk_until([&] { return delivered.size() == 1; }, 5s));
    // The stray byte FF becomes U+FFFD, EF BF BD in UTF-8, inside the quoted JSON string.
    EXPECT_EQ(delivered[0].payload, "\"a\xEF\xBF\xBD\"");
}

struct NameCase {
    std::string_view name;
    std::string event;
    bool valid;
    friend void PrintTo(NameCase const& c, std::ostream* out) { *out << c.name; }
};

class EventNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(EventNames, AreCheckedBeforeAnythingIsSent)
{
    EXPECT_EQ(EventBus::check_name(GetParam().event).ok(), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Cases, EventNames, ::testing::Values(
    NameCase { "plain", "settings-updated", true },
    NameCase { "host_drop", "kesmor://drag-drop", true },
    NameCase { "underscore", "render_chart", true },
    NameCase { "empty", "", false },
    NameCase { "space", "a b", false },
    NameCase { "quote", "a'b", false },
    NameCase { "too_long", std::string(257, 'a'), false }),
    [](auto const& info) { return std::string(info.param.name); });

}
}
