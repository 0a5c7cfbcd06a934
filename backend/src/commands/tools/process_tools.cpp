/*
 * Lists the processes of the system as lines of text, and ends processes chosen by name or by pid.
 * Both tools work on the process table held by the context and answer an error when there is none.
 * The list is written into one string, line after line, while ending first gathers the targets
 * with their labels and then hands all targets to the table in one call. Both use listed_name, so
 * a name copied from the list finds its process again.
 */
#include "commands/tools/process_tools.h"

#include "commands/tools/case_folding.h"
#include "commands/tools/native_tool_context.h"
#include "commands/tools/tool_arguments.h"
#include "commands/tools/tool_errors.h"
#include "platform/process_table.h"
#include "platform/utf8.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <unistd.h>

namespace kesmor::tools {
namespace {

std::string listed_name(std::string_view raw)
{
    // Invalid bytes are replaced first, so the loop decodes valid text only. Each decode moves pos
    // past one character, whose bytes are copied unless it is white space: "my app" becomes
    // "my_app".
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
    // An empty name would leave two blanks in a row and blur the fields.
    return out.empty() ? "?" : out;
}

template<typename Number> void append_number(std::string& out, Number number)
{
    // Room for any 64-bit integer with its sign, which takes 20 characters at most. to_chars
    // writes no terminating zero, hence the append by range.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out.append(digits, end);
}

// The line of process_line at the end of out. A list of every process is a
// few hundred of them, so the line is written in place: most names are
// printable ASCII without blanks and are listed as they stand.
void append_process_line(std::string& out, platform::ProcessEntry const& process)
{
    append_number(out, process.pid);
    out += ' ';
    // An empty name is not plain, so it goes through listed_name and comes out as "?".
    bool plain = !process.name.empty() && std::all_of(process.name.begin(), process.name.end(), [](unsigned char c) {
        return c > ' ' && c < 0x7F;
    });
    if (plain)
        out += process.name;
    else
        out += listed_name(process.name);
    out += ' ';
    append_number(out, process.cpu_milliseconds / 1000);
    out += '.';
    // Cut off, not rounded: 12345 ms gives 12 seconds and 345 / 10 = 34, so "12.34s". Writing the
    // two digits apart keeps a leading zero: 1050 ms is "1.05s".
    auto hundredths = process.cpu_milliseconds % 1000 / 10;
    out += static_cast<char>('0' + hundredths / 10);
    out += static_cast<char>('0' + hundredths % 10);
    out += "s ";
    append_number(out, process.resident_kib);
    out += 'K';
}

}

std::string process_line(platform::ProcessEntry const& process)
{
    std::string line;
    append_process_line(line, process);
    return line;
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
        // Each line is written after the kept ones and taken back when the
        // search is not in it.
        auto const kept = lines.size();
        if (kept > 0)
            lines += '\n';
        auto const start = lines.size();
        append_process_line(lines, process);
        // The search sees the whole line, pid and figures included, but not the line feed before
        // it. Cutting back to kept drops that line feed too, so a refused line leaves no gap.
        if (!search.empty() && !contains_ignore_case(std::string_view(lines).substr(start), search))
            lines.resize(kept);
    }
    return nlohmann::json { { "processes", std::move(lines) } };
}

Result<nlohmann::json> process_kill(nlohmann::json const& args, NativeToolContext& context)
{
    auto name = text_arg(args, "name");
    // The name wins: when both are given, the pid is not even read.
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
            // One of three forms is enough: the raw name, the name as listed or the program's file
            // name. Every process that matches becomes a target, so one name can end several.
            bool named = process.name == *name || listed_name(process.name) == *name
                || table.executable_name(process.pid) == *name;
            if (!named)
                continue;
            // The start time from the listing goes along with the pid; a pid given directly has
            // none to pass.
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
        // The results are read by position, so targets and labels must grow together and keep
        // their order.
        if (results[i].ok()) {
            output += "Ended " + labels[i];
        } else {
            all_ended = false;
            output += fmt::format("Could not end {}: {}", labels[i], results[i].error().message);
        }
    }
    // Error messages may hold any bytes, and nlohmann's dump throws on invalid UTF-8 by default.
    return nlohmann::json { { "output", utf8::replace_invalid(output) }, { "success", all_ended } };
}

}
