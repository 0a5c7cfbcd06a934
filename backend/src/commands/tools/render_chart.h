#pragma once

#include "commands/tools/event_emitter.h"
#include "platform/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>

// Charts are drawn by the pages: the back end hands each window the chart's
// description as the event "render_chart" and keeps no copy of it.
namespace kesmor::tools {

struct NativeToolContext;

inline constexpr char const* RENDER_CHART_EVENT = "render_chart";

// The most a chart holds: characters of its type, title, axis labels and
// each point's label (its x), and points.
inline constexpr std::size_t MAX_CHART_TEXT_CHARACTERS = 200;
inline constexpr std::size_t MAX_CHART_POINTS = 1000;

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
// Errors, nothing sent: a chart past its bounds, "Chart type", "Chart
// title", "Chart x label" or "Chart y label" + " is longer than 200
// characters", "Chart data must be a list of points", "Chart data holds {n}
// points, more than the 1000 a chart draws", "The label of chart point {i}
// is longer than 200 characters" (i from 1); "Failed to emit chart event:
// {reason}".
Result<nlohmann::json> emit_chart(ChartDescription const& chart, EventEmitter const& emit);

// The command: the confirmation's Markdown, as a JSON string.
Result<nlohmann::json> render_chart_command(ChartDescription const& chart, EventEmitter const& emit);

// The tool: chart_type (default "line"), data (default []), title (default
// "Chart"), x_label and y_label (null unless a string). Answers the
// confirmation object, which the executor renders.
Result<nlohmann::json> render_chart(nlohmann::json const& args, NativeToolContext& context);

}
