#pragma once

#include "commands/tools/event_emitter.h"
#include "platform/result.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// Charts are drawn by the pages: the back end hands each window the chart's
// description as the event "render_chart" and keeps no copy of it.
namespace kesmor::tools {

struct NativeToolContext;

inline constexpr char const* RENDER_CHART_EVENT = "render_chart";

struct ChartDescription {
    std::string chart_type;
    nlohmann::json data;  // passed through as given
    std::string title;
    std::optional<std::string> x_label;
    std::optional<std::string> y_label;
};

// The event's payload: {chart_type, data, title, x_label, y_label}, a label
// that is not given being null.
nlohmann::json chart_event_payload(ChartDescription const& chart);

// Emits the chart to every window and answers the confirmation object
// {chart_title, message "Chart rendered successfully", success true}.
// Error: "Failed to emit chart event: {reason}", and nothing is sent.
Result<nlohmann::json> emit_chart(ChartDescription const& chart, EventEmitter const& emit);

// The command: the confirmation's Markdown, as a JSON string.
Result<nlohmann::json> render_chart_command(ChartDescription const& chart, EventEmitter const& emit);

// The tool: chart_type (default "line"), data (default []), title (default
// "Chart"), x_label and y_label (null unless a string). Answers the
// confirmation object, which the executor renders.
Result<nlohmann::json> render_chart(nlohmann::json const& args, NativeToolContext& context);

}
