// get_emails over a Maildir of 20,000 messages against a bare pass over the
// same folders: reading their entries and the status of every file, which
// any listing by delivery time has to do.
#include "commands/tools/mail_tools.h"
#include "commands/tools/native_tool_context.h"
#include "commands/tools/tool_result_cache.h"
#include "platform/mail_store.h"
#include "platform/process_runner.h"
#include "platform/system_platform.h"

#include "bench_folder.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace kesmor;
using bench::BenchFolder;
using bench::NoUserFolders;

constexpr int MESSAGES = 20'000;

fs::path const& maildir_20k()
{
    static BenchFolder folder;
    static fs::path root = [] {
        auto root = folder.path() / "Maildir";
        for (auto sub : { "cur", "new", "tmp" })
            fs::create_directories(root / sub);
        for (int i = 0; i < MESSAGES; ++i) {
            auto name = std::to_string(1700000000 + i) + ".M" + std::to_string(i) + "P1.host";
            auto path = i % 10 == 0 ? root / "new" / name : root / "cur" / (name + ":2,S");
            std::ofstream(path) << "From: Pessoa " << i << " <p" << i << "@example.org>\n"
                                << "To: ana@example.org\nSubject: Mensagem " << i << "\n"
                                << "Date: Fri, 1 Mar 2024 12:00:00 +0000\n\n"
                                << "Corpo da mensagem " << i << ".\n";
        }
        // The new files are written out before any run is timed, so that
        // their writeback does not land on whichever benchmark runs first.
        int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::syncfs(fd);
            ::close(fd);
        }
        return root;
    }();
    return root;
}

// Target: at most 1.5 times the bare pass.
void BM_GetEmails20k(benchmark::State& state)
{
    auto runner = platform::make_process_runner();
    auto store = platform::make_mail_store(*runner, { .root = maildir_20k() });
    NoUserFolders folders;
    tools::ToolResultCache cache;
    tools::NativeToolContext context { folders, cache, store.get() };
    for (auto _ : state) {
        auto listed = tools::get_emails(nlohmann::json::object(), context);
        if (!listed.ok()) {
            state.SkipWithError(listed.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(listed);
    }
}
BENCHMARK(BM_GetEmails20k)->Unit(benchmark::kMillisecond);

void BM_GetEmails20k_Baseline(benchmark::State& state)
{
    auto const& root = maildir_20k();
    for (auto _ : state) {
        long long newest = 0;
        for (auto sub : { "cur", "new" }) {
            DIR* dir = ::opendir((root / sub).c_str());
            while (auto const* entry = ::readdir(dir)) {
                struct stat info {};
                if (entry->d_name[0] != '.' && ::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0)
                    newest = std::max<long long>(newest, info.st_mtim.tv_sec);
            }
            ::closedir(dir);
        }
        benchmark::DoNotOptimize(newest);
    }
}
BENCHMARK(BM_GetEmails20k_Baseline)->Unit(benchmark::kMillisecond);

}
