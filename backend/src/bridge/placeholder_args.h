#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Argument records of the commands whose bodies are not built yet. Each moves to
// the header of its body's area when the body lands, and its row in
// command_table.cpp then calls the body in place of the placeholder.
namespace kesmor::bridge::placeholder {

struct RenderChartArgs {
    std::string chart_type;
    nlohmann::json data;
    std::string title;
    std::optional<std::string> x_label;
    std::optional<std::string> y_label;
};

}
