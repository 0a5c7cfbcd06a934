#include "commands/tools/render_chart.h"

#include "commands/tools/native_tool_context.h"
#include "commands/tools/tool_arguments.h"
#include "services/tool_result_formatter.h"

#include <fmt/format.h>

namespace kesmor::tools {
namespace {

using json = nlohmann::json;

json label(std::optional<std::string> const& text)
{
    return text ? json(*text) : json(nullptr);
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
    if (args.is_object())
        if (auto data = args.find("data"); data != args.end() && !data->is_null())
            chart.data = *data;
    chart.title = std::string(text_arg(args, "title").value_or("Chart"));
    chart.x_label = optional_text(args, "x_label");
    chart.y_label = optional_text(args, "y_label");
    return emit_chart(chart, context.emit_event);
}

}
