/*
 * Checks what render_chart sends to the page and what it answers, by both ways in: as a native
 * tool with snake_case arguments, and as a bridge command with camelCase ones. Both must emit one
 * "render_chart" event with the same five keys, then return a confirmation. When the arguments are
 * refused or the emit fails, no event is recorded.
 */
#include "commands/tools/render_chart.h"

#include "../bridge/bridge_test_support.h"
#include "native_tool_fixture.h"

#include <gtest/gtest.h>

namespace kesmor::tools {
namespace {

using nlohmann::json;

// Records every event the tool sends, or fails as a stopped bus would.
struct Emitted {
    std::vector<std::pair<std::string, json>> events;
    std::optional<Error> failure;

    // The callback keeps a pointer to this object, so the Emitted must outlive the context that
    // holds it. With failure set it returns before recording, and events stays empty.
    EventEmitter emitter()
    {
        return [this](std::string_view event, json const& payload) -> Result<void> {
            if (failure)
                return *failure;
            events.emplace_back(std::string(event), payload);
            return {};
        };
    }
};

// Arguments as the model might send them, and the payload the page must get for them.
struct PayloadCase {
    std::string_view name;
    json args;
    json payload;
};

void PrintTo(PayloadCase const& c, std::ostream* out)
{
    *out << c.name;
}

class ChartToolPayloadTest : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(ChartToolPayloadTest, EmitsThePayloadAndAnswersTheConfirmation)
{
    auto const& c = GetParam();
    testing::NativeToolFixture fixture;
    Emitted emitted;
    // Set before the call, as the tool sends its event through the context.
    fixture.context.emit_event = emitted.emitter();

    auto answer = fixture.answer("render_chart", c.args);

    // Exactly one event, which also makes the index below valid.
    ASSERT_EQ(emitted.events.size(), 1u);
    EXPECT_EQ(emitted.events[0].first, "render_chart");
    EXPECT_EQ(emitted.events[0].second, c.payload);
    // Written in the order of its keys, which the page reads by name.
    EXPECT_EQ(emitted.events[0].second.dump(), c.payload.dump());
    EXPECT_NE(answer.find("Chart rendered successfully"), std::string::npos) << answer;
    // The title is read from the payload, so the default "Chart" is checked too when no title was
    // given.
    EXPECT_NE(answer.find(c.payload["title"].get<std::string>()), std::string::npos) << answer;
}

// Without arguments the defaults are "line", an empty list and "Chart". A label that is not text
// becomes null, as the number 5 does, and the key stays present. The chart kind and the points are
// not checked: "radar" and a bare 7 in the data arrive unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, ChartToolPayloadTest,
    ::testing::Values(PayloadCase { "no_arguments_is_an_empty_line_chart", json::object(),
                          { { "chart_type", "line" }, { "data", json::array() }, { "title", "Chart" },
                              { "x_label", nullptr }, { "y_label", nullptr } } },
        PayloadCase { "labels_absent_null_or_a_number_are_null",
            { { "chart_type", "bar" }, { "title", "Sales" }, { "x_label", 5 }, { "y_label", nullptr },
                { "data", { { { "x", "Q1" }, { "y", 3 } } } } },
            { { "chart_type", "bar" }, { "data", { { { "x", "Q1" }, { "y", 3 } } } }, { "title", "Sales" },
                { "x_label", nullptr }, { "y_label", nullptr } } },
        PayloadCase { "unknown_kinds_and_any_points_pass_through",
            { { "chart_type", "radar" }, { "data", { 7, { { "x", 3 }, { "y", "high" } } } }, { "x_label", "Month" },
                { "y_label", "€" } },
            { { "chart_type", "radar" }, { "data", { 7, { { "x", 3 }, { "y", "high" } } } }, { "title", "Chart" },
                { "x_label", "Month" }, { "y_label", "€" } } }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(ChartTool, AnEmitFailureSendsNothingAndSaysWhy)
{
    testing::NativeToolFixture fixture;
    Emitted emitted;
    emitted.failure = Error { "the window system has stopped" };
    // The emitter reads failure when it is called, so the error set above is what the tool meets.
    fixture.context.emit_event = emitted.emitter();

    auto result = fixture.run("render_chart", json::object());

    ASSERT_FALSE(result.ok());
    // The cause is kept behind the tool's own prefix.
    EXPECT_EQ(result.error().message, "Failed to emit chart event: the window system has stopped");
}

TEST(ChartCommand, AnswersTheConfirmationsMarkdownAsAStringAndEmitsOnce)
{
    bridge::testing::FakeContext fake;
    bridge::CommandDispatcher dispatcher(fake.context());

    // The command's keys are renamed on the way: chartType becomes chart_type and yLabel becomes
    // y_label. The absent xLabel still arrives as a null x_label.
    auto answer = bridge::testing::call(dispatcher, "render_chart",
        R"({"chartType":"pie","data":[{"x":"a","y":1}],"title":"Share","yLabel":"Sales"})");

    ASSERT_TRUE(answer.value) << answer.error;
    // The page gets the confirmation as plain text, not as an object around it.
    ASSERT_TRUE(answer.value->is_string()) << answer.value->dump();
    EXPECT_NE(answer.value->get<std::string>().find("Chart rendered successfully"), std::string::npos);
    ASSERT_EQ(fake.app.emitted.size(), 1u);
    EXPECT_EQ(fake.app.emitted[0].first, "render_chart");
    EXPECT_EQ(fake.app.emitted[0].second,
        (json { { "chart_type", "pie" }, { "data", { { { "x", "a" }, { "y", 1 } } } }, { "title", "Share" },
            { "x_label", nullptr }, { "y_label", "Sales" } }));
}

TEST(ChartCommand, DataThatIsNotAListIsRefusedBeforeAnythingIsSent)
{
    bridge::testing::FakeContext fake;
    bridge::CommandDispatcher dispatcher(fake.context());

    // An object in place of the list fails while the arguments are read, before the chart code can
    // emit, so the fake application has recorded nothing.
    auto answer = bridge::testing::call(dispatcher, "render_chart", R"({"chartType":"pie","data":{"x":1},"title":"t"})");

    EXPECT_FALSE(answer.value);
    EXPECT_TRUE(answer.error.starts_with("invalid args")) << answer.error;
    EXPECT_TRUE(fake.app.emitted.empty());
}

}
}
