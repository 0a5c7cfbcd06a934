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

// The memory record as it came, a JSON object or array; its own reader checks
// its fields.
struct McpJsonrpcArgs {
    std::string program;
    std::vector<std::string> args;
    std::string request_json;
    std::optional<std::map<std::string, std::string>> env;
};

struct RunMcpCommandArgs {
    std::string program;
    std::vector<std::string> args;
};

struct InstallMcpBinaryArgs {
    std::string url;
    std::string filename;
};

struct StartSttArgs {
    std::string model_path;
    std::optional<bool> exclusive;
    std::optional<bool> system_audio;
    std::optional<std::string> language;
};

struct EnsureSttModelArgs {
    std::optional<std::string> url;
};

}
