// The shell and process tools against the same work done bare: a child
// started with posix_spawn, its output read through pipes, and waited for;
// and /proc read stat by stat.

#include "commands/tools/execute_native_tool.h"
#include "commands/tools/native_tool_context.h"
#include "commands/tools/tool_result_cache.h"
#include "platform/known_folders.h"
#include "platform/process_runner.h"
#include "platform/process_table.h"
#include "platform/system_platform.h"
#include "platform/user_folders.h"
#include "turn_about.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace kesmor;

// The real forms behind the tools.
struct Tools {
    std::unique_ptr<platform::KnownFolders> known = platform::make_known_folders();
    std::unique_ptr<platform::UserFolders> folders = platform::make_user_folders(*known);
    std::unique_ptr<platform::ProcessRunner> runner = platform::make_process_runner();
    std::unique_ptr<platform::ProcessTable> table = platform::make_process_table();
    tools::ToolResultCache cache;
    tools::NativeToolContext context {
        .user_folders = *folders, .cache = cache, .processes = runner.get(), .process_table = table.get()
    };

    // False, with the reason in failure, when the tool failed.
    bool run(std::string const& tool, nlohmann::json const& args, std::string& failure)
    {
        auto answer = tools::execute_native_tool({ tool, args.dump() }, context);
        if (!answer.ok())
            failure = answer.error().message;
        benchmark::DoNotOptimize(answer);
        return answer.ok();
    }
};

// bash -c script, its output and its errors read through a pipe each until
// both end (the first MiB of each kept, as the tool keeps it), then waited
// for: the least a caller must do that answers with a child's output.
// False, with the reason in failure, when the child could not be started.
bool spawn_and_read(char const* script, std::string& failure)
{
    constexpr std::size_t KEPT = 1 << 20;
    char const* argv[] = { "/bin/bash", "-c", script, nullptr };
    int output[2], errors[2];
    if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0) {
        failure = "pipe2 failed";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    pid_t pid = -1;
    bool started = ::posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) == 0;
    if (!started)
        failure = "posix_spawn failed";
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    ::close(errors[1]);

    static char buffer[256 * 1024];
    std::string kept[2];
    struct pollfd fds[2] = { { output[0], POLLIN, 0 }, { errors[0], POLLIN, 0 } };
    int open_streams = 2;
    while (open_streams > 0 && ::poll(fds, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            auto size = ::read(fds[i].fd, buffer, sizeof buffer);
            if (size > 0) {
                kept[i].append(buffer, std::min(static_cast<std::size_t>(size), KEPT - std::min(KEPT, kept[i].size())));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    int status = 0;
    if (started)
        ::waitpid(pid, &status, 0);
    benchmark::DoNotOptimize(kept);
    return started;
}

// The tool and the bare spawn of the same script, turn about in the same
// iterations; the baseline goes out as baseline_ms.
void shell_beside_bare(benchmark::State& state, char const* script)
{
    Tools tools;
    std::string failure;
    nlohmann::json const args { { "command", script } };
    bench::measure_turn_about(
        state, [&] { return bench::milliseconds_of([&] { return tools.run("shell_bash", args, failure); }); },
        [&] { return bench::milliseconds_of([&] { return spawn_and_read(script, failure); }); }, "baseline_ms", failure);
}

// Target: at most 1.5 times the bare spawn.
void BM_ShellTrue(benchmark::State& state)
{
    shell_beside_bare(state, "true");
}
BENCHMARK(BM_ShellTrue)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr char const* MANY_BYTES = "head -c 268435456 /dev/zero";

// 256 MiB through the pipe; the first 1 MiB is kept, the rest dropped.
// Target: at most 1.3 times the bare spawn.
void BM_Shell256MiB(benchmark::State& state)
{
    shell_beside_bare(state, MANY_BYTES);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 268435456);
}
BENCHMARK(BM_Shell256MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);


// What a list of processes with their processor time and memory reads of a
// stat line: the name, between the first "(" and the last ")", and of the
// fields after it the user and system times (the 12th and 13th) and the
// resident pages (the 22nd).
struct BareProcess {
    long pid;
    std::string name;
    unsigned long long ticks;
    unsigned long long pages;
};

std::optional<BareProcess> bare_stat(long pid, std::string_view line)
{
    auto open = line.find('(');
    auto const* close = static_cast<char const*>(::memrchr(line.data(), ')', line.size()));
    if (open == std::string_view::npos || !close)
        return std::nullopt;
    BareProcess process {
        pid, std::string(line.substr(open + 1, static_cast<std::size_t>(close - line.data()) - open - 1)), 0, 0
    };
    int field = 0;
    unsigned long long value = 0;
    for (char const* at = close + 2; at < line.data() + line.size() && field < 22; ++at) {
        if (*at != ' ') {
            if (*at >= '0' && *at <= '9')
                value = value * 10 + static_cast<unsigned>(*at - '0');
            continue;
        }
        if (field == 11 || field == 12)
            process.ticks += value;
        else if (field == 21)
            process.pages = value;
        value = 0;
        ++field;
    }
    return process;
}

// The bare list: every /proc/<pid>/stat opened and read once, and the fields
// the list answers taken from it. The command also sorts by pid, writes a line
// of each process and the Markdown table of the answer.
void bare_process_list(std::vector<BareProcess>& processes)
{
    processes.clear();
    DIR* proc = ::opendir("/proc");
    while (auto* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        std::string path = std::string("/proc/") + entry->d_name + "/stat";
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char buffer[1024];
        auto size = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        if (size <= 0)
            continue;
        if (auto process = bare_stat(std::atol(entry->d_name), std::string_view(buffer, size)))
            processes.push_back(std::move(*process));
    }
    ::closedir(proc);
    benchmark::DoNotOptimize(processes.data());
}

// Target: at most 1.5 times the bare list. The two turn about in the same
// iterations: both read every process of the machine, whose number changes
// from one second to the next.
void BM_ProcessList(benchmark::State& state)
{
    Tools tools;
    std::string failure;
    std::vector<BareProcess> processes;
    bench::measure_turn_about(
        state,
        [&] { return bench::milliseconds_of([&] { return tools.run("process_list", nlohmann::json::object(), failure); }); },
        [&] {
            return bench::milliseconds_of([&] {
                bare_process_list(processes);
                return true;
            });
        },
        "baseline_ms", failure);
}
BENCHMARK(BM_ProcessList)->UseManualTime()->Unit(benchmark::kMicrosecond);

}
