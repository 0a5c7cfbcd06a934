// The native tools' hot paths: a read_file answered from the result cache
// (beside the file read afresh with read(2)), and search_files walking a tree
// of 100,000 entries with no cache in front (beside a bare readdir walk).
#include "commands/tools/execute_native_tool.h"
#include "commands/tools/tool_result_cache.h"

#include "bench_folder.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fnmatch.h>
#include <fstream>
#include <locale.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// The file opened, read whole with read(2) and answered, as a read without
// the cache must at least do.
void BM_CachedReadFile_Baseline(benchmark::State& state)
{
    BenchFolder folder;
    auto file = folder.path() / "notes.md";
    std::ofstream(file) << std::string(state.range(0), 'x');
    for (auto _ : state) {
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info { };
        ::fstat(fd, &info);
        std::string content(static_cast<std::size_t>(info.st_size), '\0');
        std::size_t got = 0;
        for (ssize_t n; got < content.size() && (n = ::read(fd, content.data() + got, content.size() - got)) > 0;)
            got += static_cast<std::size_t>(n);
        ::close(fd);
        content.resize(got);
        benchmark::DoNotOptimize(nlohmann::json { { "content", std::move(content) } });
    }
}
BENCHMARK(BM_CachedReadFile_Baseline)->Arg(1000)->Arg(100000);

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

// The bare walk: every folder listed with readdir, every name matched with
// fnmatch ignoring letter case (in a UTF-8 locale, so "Ó" matches "ó"), and
// each hit's size and time read with fstatat.
void bare_walk(std::string const& folder, char const* pattern, std::vector<std::string>& hits)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> subfolders;
    while (dirent const* entry = ::readdir(dir)) {
        char const* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        if (::fnmatch(pattern, name, FNM_CASEFOLD) == 0) {
            struct stat info { };
            ::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW);
            hits.push_back(
                folder + "/" + name + " " + std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec));
        }
        if (entry->d_type == DT_DIR)
            subfolders.push_back(folder + "/" + name);
    }
    ::closedir(dir);
    for (auto const& subfolder : subfolders)
        bare_walk(subfolder, pattern, hits);
}

void BM_SearchFiles100k_Baseline(benchmark::State& state)
{
    auto const& root = search_tree();
    locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (!utf8) {
        state.SkipWithError("no C.UTF-8 locale");
        return;
    }
    locale_t previous = ::uselocale(utf8);
    for (auto _ : state) {
        std::vector<std::string> hits;
        bare_walk(root.string(), "RELATÓRIO-*.PDF", hits);
        if (hits.size() != 1000)
            state.SkipWithError("the bare walk found another count");
        benchmark::DoNotOptimize(hits);
    }
    ::uselocale(previous);
    ::freelocale(utf8);
    state.counters["entries/s"] = benchmark::Counter(100000.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SearchFiles100k_Baseline)->Unit(benchmark::kMillisecond);
}
