// The native tools' hot paths: a read_file answered from the result cache, and
// search_files walking a tree of 100,000 entries with no cache in front.
#include "commands/tools/execute_native_tool.h"
#include "commands/tools/tool_result_cache.h"

#include "bench_folder.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace kesmor;
using bench::BenchFolder;
using bench::NoUserFolders;

void BM_CachedReadFile(benchmark::State& state)
{
    BenchFolder folder;
    auto file = folder.path() / "notes.md";
    std::ofstream(file) << std::string(state.range(0), 'x');
    NoUserFolders user_folders;
    tools::ToolResultCache cache;
    tools::NativeToolContext context { user_folders, cache };
    tools::ExecuteNativeToolArgs args { "read_file", nlohmann::json { { "path", file.string() } }.dump() };
    if (!tools::execute_native_tool(args, context).ok())
        throw std::runtime_error("read_file failed");
    for (auto _ : state)
        benchmark::DoNotOptimize(tools::execute_native_tool(args, context));
}
BENCHMARK(BM_CachedReadFile)->Arg(1000)->Arg(100000);

// 100 folders of 999 files each and the folders themselves: 100,000 entries.
fs::path const& search_tree()
{
    static BenchFolder folder;
    static bool made = [] {
        for (int d = 0; d < 100; ++d) {
            auto sub = folder.path() / ("folder-" + std::to_string(d));
            fs::create_directory(sub);
            for (int f = 0; f < 999; ++f)
                std::ofstream(sub / ("relatório-" + std::to_string(f) + (f % 100 == 0 ? ".pdf" : ".txt")));
        }
        return true;
    }();
    (void)made;
    return folder.path();
}

void BM_SearchFiles100k(benchmark::State& state)
{
    auto const& root = search_tree();
    NoUserFolders user_folders;
    tools::ExecuteNativeToolArgs args { "search_files",
        nlohmann::json { { "path", root.string() }, { "pattern", "RELATÓRIO-*.PDF" }, { "max_results", 5000 } }.dump() };
    for (auto _ : state) {
        tools::ToolResultCache cache;  // every walk is a real one
        tools::NativeToolContext context { user_folders, cache };
        auto result = tools::execute_native_tool(args, context);
        if (!result.ok())
            throw std::runtime_error(result.error().message);
        benchmark::DoNotOptimize(result);
    }
    state.counters["entries/s"] = benchmark::Counter(100000.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SearchFiles100k)->Unit(benchmark::kMillisecond);

}
