#include "commands/tools/process_tools.h"

#include "commands/tools/case_folding.h"
#include "commands/tools/native_tool_context.h"
#include "commands/tools/tool_arguments.h"
#include "commands/tools/tool_errors.h"
#include "platform/process_table.h"
#include "platform/utf8.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

namespace kesmor::tools {
namespace {

std::string listed_name(std::string_view raw)
{
    auto name = utf8::replace_invalid(raw);
    std::string out;
    for (std::size_t pos = 0; pos < name.size();) {
        auto start = pos;
        auto c = utf8::decode(name, pos);
        if (utf8::is_white_space(c))
            out += '_';
        else
            out.append(name, start, pos - start);
    }
    return out.empty() ? "?" : out;
}

}

std::string process_line(platform::ProcessEntry const& process)
{
    return fmt::format("{} {} {}.{:02}s {}K", process.pid, listed_name(process.name), process.cpu_milliseconds / 1000,
        process.cpu_milliseconds % 1000 / 10, process.resident_kib);
}

Result<nlohmann::json> process_list(nlohmann::json const& args, NativeToolContext& context)
{
    if (!context.process_table)
        return part_missing_error("process_list");
    auto processes = context.process_table->list();
    if (!processes.ok())
        return tool_failed_error(processes.error().message);
    auto search = text_arg(args, "search").value_or("");

    std::string lines;
    for (auto const& process : processes.value()) {
        auto line = process_line(process);
        if (!search.empty() && !contains_ignore_case(line, search))
            continue;
        if (!lines.empty())
            lines += '\n';
        lines += line;
    }
    return nlohmann::json { { "processes", std::move(lines) } };
}

Result<nlohmann::json> process_kill(nlohmann::json const& args, NativeToolContext& context)
{
    auto name = text_arg(args, "name");
    auto pid = name ? std::nullopt : signed_arg(args, "pid");
    if (!name && !pid)
        return Error { "Provide either name or pid" };
    if (!context.process_table)
        return part_missing_error("process_kill");
    auto& table = *context.process_table;

    auto const self = static_cast<std::int64_t>(::getpid());
    std::vector<platform::ProcessTarget> targets;
    std::vector<std::string> labels;
    std::string output;
    if (pid) {
        // Ruled out: 0 and the negative pids stand for groups and for every
        // process of the user.
        if (*pid < 1 || *pid > table.max_pid())
            return nlohmann::json { { "output", fmt::format("No process has the pid {}", *pid) },
                { "success", false } };
        if (*pid == self)
            return nlohmann::json { { "output", "The assistant does not end itself" }, { "success", false } };
        targets.push_back({ *pid, std::nullopt });
        labels.push_back(std::to_string(*pid));
    } else {
        auto processes = table.list();
        if (!processes.ok())
            return tool_failed_error(processes.error().message);
        for (auto const& process : processes.value()) {
            if (process.pid == self)
                continue;
            bool named = process.name == *name || listed_name(process.name) == *name
                || table.executable_name(process.pid) == *name;
            if (!named)
                continue;
            targets.push_back(platform::ProcessTarget { process.pid, process.started });
            labels.push_back(fmt::format("{} ({})", process.pid, listed_name(process.name)));
        }
        if (targets.empty())
            return nlohmann::json { { "output", fmt::format("No process is named {}", *name) }, { "success", false } };
    }

    auto results = table.end(targets, PROCESS_END_GRACE);
    bool all_ended = true;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (!output.empty())
            output += '\n';
        if (results[i].ok()) {
            output += "Ended " + labels[i];
        } else {
            all_ended = false;
            output += fmt::format("Could not end {}: {}", labels[i], results[i].error().message);
        }
    }
    return nlohmann::json { { "output", utf8::replace_invalid(output) }, { "success", all_ended } };
}

}
