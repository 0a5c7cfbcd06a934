/*
 * Checks a chart description against fixed bounds, sends it as an event and answers a
 * confirmation. The tool builds the description from its JSON arguments, filling in defaults,
 * while the command receives one ready made. Both go through emit_chart, so the same bounds hold
 * for either, and nothing is sent until all of them have passed. They differ in the answer: the
 * tool gives the confirmation object, the command its formatted text.
 */
#include "commands/tools/render_chart.h"

#include "commands/tools/native_tool_context.h"
#include "commands/tools/tool_arguments.h"
#include "platform/utf8.h"
#include "services/tool_result_formatter.h"

#include <fmt/format.h>

namespace kesmor::tools {
namespace {

using json = nlohmann::json;

json label(std::optional<std::string> const& text)
{
    return text ? json(*text) : json(nullptr);
}

Result<void> check_text(std::string_view what, std::string_view text)
{
    // The limit itself still passes: 200 characters are accepted, 201 refused.
    if (utf8::length(text) > MAX_CHART_TEXT_CHARACTERS)
        return Error { fmt::format("{} is longer than {} characters", what, MAX_CHART_TEXT_CHARACTERS) };
    return {};
}

// The label the chart writes under a point: its x, as text.
std::size_t label_length(json const& point)
{
    if (!point.is_object())
        return 0;
    auto x = point.find("x");
    if (x == point.end() || x->is_null())
        return 0;
    // A string is measured without the quotes that dump would add. Other values count as their
    // compact JSON, so 3.5 has length 3; the replace handler keeps dump from throwing on invalid
    // UTF-8 inside a nested value.
    if (x->is_string())
        return utf8::length(x->get_ref<std::string const&>());
    return utf8::length(x->dump(-1, ' ', false, json::error_handler_t::replace));
}

// What the pages draw, and keep in their history, is bounded, so that one
// call cannot flood them.
Result<void> check_bounds(ChartDescription const& chart)
{
    KESMOR_TRY(check_text("Chart type", chart.chart_type));
    KESMOR_TRY(check_text("Chart title", chart.title));
    if (chart.x_label)
        KESMOR_TRY(check_text("Chart x label", *chart.x_label));
    if (chart.y_label)
        KESMOR_TRY(check_text("Chart y label", *chart.y_label));
    // Has to come before the loop below, since nlohmann throws when a value that is not an array
    // is indexed by number. A null is refused here as well.
    if (!chart.data.is_array())
        return Error { "Chart data must be a list of points" };
    if (chart.data.size() > MAX_CHART_POINTS)
        return Error { fmt::format(
            "Chart data holds {} points, more than the {} a chart draws", chart.data.size(), MAX_CHART_POINTS) };
    for (std::size_t i = 0; i < chart.data.size(); ++i)
        if (label_length(chart.data[i]) > MAX_CHART_TEXT_CHARACTERS)
            return Error { fmt::format(
                "The label of chart point {} is longer than {} characters", i + 1, MAX_CHART_TEXT_CHARACTERS) };
    return {};
}

std::optional<std::string> optional_text(json const& args, std::string_view key)
{
    auto text = text_arg(args, key);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

}

json chart_event_payload(ChartDescription const& chart)
{
    // nlohmann's object keeps its keys sorted, which is the order the payload is written in.
    return json {
        { "chart_type", chart.chart_type },
        { "data", chart.data },
        { "title", chart.title },
        { "x_label", label(chart.x_label) },
        { "y_label", label(chart.y_label) },
    };
}

Result<json> emit_chart(ChartDescription const& chart, EventEmitter const& emit)
{
    KESMOR_TRY(check_bounds(chart));
    // An emitter that is not set is never called; it yields an error of its own, which is reported
    // in the same form as a failed send.
    auto sent = emit ? emit(RENDER_CHART_EVENT, chart_event_payload(chart)) : Result<void>(Error { "no windows to draw it" });
    if (!sent.ok())
        return Error { fmt::format("Failed to emit chart event: {}", sent.error().message) };
    return json { { "chart_title", chart.title }, { "message", "Chart rendered successfully" }, { "success", true } };
}

Result<json> render_chart_command(ChartDescription const& chart, EventEmitter const& emit)
{
    auto confirmation = KESMOR_TRY(emit_chart(chart, emit));
    return json(format_tool_result("render_chart", confirmation));
}

Result<json> render_chart(json const& args, NativeToolContext& context)
{
    ChartDescription chart;
    chart.chart_type = std::string(text_arg(args, "chart_type").value_or("line"));
    chart.data = json::array();
    // A missing or null "data" leaves the empty list, which passes the bounds. Any other value is
    // taken as given, and emit_chart refuses it if it is not a list.
    if (args.is_object())
        if (auto data = args.find("data"); data != args.end() && !data->is_null())
            chart.data = *data;
    chart.title = std::string(text_arg(args, "title").value_or("Chart"));
    chart.x_label = optional_text(args, "x_label");
    chart.y_label = optional_text(args, "y_label");
    return emit_chart(chart, context.emit_event);
}

}
