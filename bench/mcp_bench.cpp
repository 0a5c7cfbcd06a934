// The tool-server bridge and installer beside the bare work they wrap: one
// stdio exchange with a trivial script against a bare spawn, write, read and
// reap of it; a 16 MiB answer against a bare pipe read of it; and 10,000
// files unpacked with every check against a bare libarchive loop.
#include "bench_folder.h"
#include "commands/mcp/archive_unpacker.h"
#include "commands/mcp/mcp_bridge.h"
#include "commands/mcp/mcp_context.h"
#include "fake_known_folders.h"
#include "platform/process_runner.h"
#include "platform/system_platform.h"
#include "turn_about.h"

#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace kesmor;

using bench::BenchFolder;

fs::path script(BenchFolder const& folder, std::string const& name, std::string const& body)
{
    auto path = folder.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

constexpr char const* REQUEST = R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}})";

// The bare form: posix_spawn with three pipes, the request written whole,
// standard output read to its end, the child reaped.
std::string bare_exchange(fs::path const& program, std::string const& request)
{
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string path = program.string();
    char* argv[] = { path.data(), nullptr };
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ) != 0)
        throw std::runtime_error("spawn failed");
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (::write(in[1], request.data(), request.size()) != static_cast<ssize_t>(request.size()))
        throw std::runtime_error("write failed");
    ::close(in[1]);
    std::string answer;
    char buffer[65536];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return answer;
}

struct Bridge {
    platform::FakeKnownFolders folders;
    std::unique_ptr<platform::ProcessRunner> runner = platform::make_process_runner();
    mcp::McpContext context { folders, "com.kesmor.desktop", *runner };

    std::string exchange(fs::path const& program)
    {
        auto result = mcp::mcp_jsonrpc({ program.string(), {}, REQUEST, std::nullopt }, context);
        if (!result.ok())
            throw std::runtime_error(result.error().message);
        // The answer moved out, as the baseline hands back its own.
        return std::move(result.value().get_ref<std::string&>());
    }
};

// The bridge's exchange with a program and the bare one, turn about in the
// same iterations (turn_about.h): an exchange starts a program, whose time
// changes with the machine's from one second to the next.
void exchange_beside_bare(benchmark::State& state, fs::path const& program, std::string const& bare_request)
{
    Bridge bridge;
    bench::measure_turn_about(
        state,
        [&] {
            return bench::milliseconds_of([&] {
                benchmark::DoNotOptimize(bridge.exchange(program));
                return true;
            });
        },
        [&] {
            return bench::milliseconds_of([&] {
                benchmark::DoNotOptimize(bare_exchange(program, bare_request));
                return true;
            });
        },
        "baseline_ms", "");
}

// Target: at most 1.1 times the baseline.
void BM_McpJsonrpc(benchmark::State& state)
{
    BenchFolder folder;
    auto program = script(folder, "trivial.sh", "read line\necho \"$line\"\n");
    exchange_beside_bare(state, program, std::string(REQUEST) + "\n");
}
BENCHMARK(BM_McpJsonrpc)->UseManualTime();

// Just under the 16 MiB limit.
constexpr std::size_t LARGE_ANSWER = (16u << 20) - 1024;

fs::path large_answer_script(BenchFolder const& folder)
{
    auto answer = folder.path() / "answer.txt";
    std::ofstream(answer) << std::string(LARGE_ANSWER - 1, 'a') << '\n';
    return script(folder, "large.sh", "exec cat '" + answer.string() + "'\n");
}

// Target: at least half the baseline's throughput (at most 2 times its time).
// 16 MiB through a pipe goes at the speed of the machine's memory, which
// other programs share.
void BM_McpLargeAnswer(benchmark::State& state)
{
    BenchFolder folder;
    auto program = large_answer_script(folder);
    exchange_beside_bare(state, program, "");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * LARGE_ANSWER));
}
BENCHMARK(BM_McpLargeAnswer)->UseManualTime()->Unit(benchmark::kMillisecond);

// 10,000 files of 100 bytes in 100 folders under "srv/".
fs::path ten_thousand_files(BenchFolder const& folder)
{
    auto path = folder.path() / "srv.tar.gz";
    {
        archive* a = archive_write_new();
        archive_write_set_format_pax_restricted(a);
        archive_write_add_filter_gzip(a);
        archive_write_open_filename(a, path.c_str());
        std::string content(100, 'c');
        for (int i = 0; i < 10'000; ++i) {
            archive_entry* entry = archive_entry_new();
            auto name = "srv/d" + std::to_string(i / 100) + "/f" + std::to_string(i);
            archive_entry_set_pathname(entry, name.c_str());
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
            archive_write_header(a, entry);
            archive_write_data(a, content.data(), content.size());
            archive_entry_free(entry);
        }
        archive_write_close(a);
        archive_write_free(a);
    }
    return path;
}

// The bare form: every entry written with open and write, no checks.
void bare_unpack(fs::path const& file, fs::path const& destination)
{
    archive* a = archive_read_new();
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    archive_read_open_filename(a, file.c_str(), 64 * 1024);
    archive_entry* entry = nullptr;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        auto target = destination / archive_entry_pathname(entry);
        fs::create_directories(target.parent_path());
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        void const* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        while (archive_read_data_block(a, &block, &size, &offset) == ARCHIVE_OK)
            (void)::pwrite(fd, block, size, offset);
        ::close(fd);
    }
    archive_read_free(a);
}

// The program's unpacking beside the bare one, turn about in the same
// iterations (turn_about.h): an unpacking takes a third of a second or more,
// and timed one after the other the two met the machine at different speeds.
// Each unpacks into a new folder, removed untimed.
// Target: at least 0.8 times the baseline's speed (at most 1.25 times its time).
void BM_Unpack10000Files(benchmark::State& state)
{
    BenchFolder folder;
    auto file = ten_thousand_files(folder);
    int round = 0;
    std::string failure;
    auto unpacked = [&](auto unpack) {
        auto destination = folder.path() / ("out" + std::to_string(round++));
        fs::create_directory(destination);
        double milliseconds = bench::milliseconds_of([&] { return unpack(destination); });
        fs::remove_all(destination);
        return milliseconds;
    };
    bench::measure_turn_about(
        state,
        [&] {
            return unpacked([&](fs::path const& destination) {
                auto stats = mcp::unpack_archive(file, mcp::ArchiveKind::TarGzip, destination, "srv", {});
                if (!stats.ok())
                    failure = stats.error().message;
                return stats.ok();
            });
        },
        [&] {
            return unpacked([&](fs::path const& destination) {
                bare_unpack(file, destination);
                return true;
            });
        },
        "baseline_ms", failure);
}
BENCHMARK(BM_Unpack10000Files)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

}
