#pragma once

#include "db/open_database.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace kesmor::bench {

// A database file in a fresh folder under the temporary folder, removed with
// the folder when the object ends.
class BenchDatabase {
public:
    BenchDatabase()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kesmor-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder");
        m_folder = pattern;
        auto opened = db::open_database_at(m_folder / "quilm.db");
        if (!opened.ok())
            throw std::runtime_error(opened.error().message);
        database = opened.value();
    }
    BenchDatabase(BenchDatabase const&) = delete;
    BenchDatabase& operator=(BenchDatabase const&) = delete;
    ~BenchDatabase()
    {
        database.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    // Runs SQL that must succeed.
    void exec(std::string const& sql)
    {
        auto done = database->locked([&](db::Connection& c) { return c.execute(sql); });
        if (!done.ok())
            throw std::runtime_error(done.error().message);
    }

    std::shared_ptr<db::Database> database;

private:
    std::filesystem::path m_folder;
};

// Runs one command per iteration; the counter "found" is the length of the
// last list it answered.
template<typename Command> void run_listing(benchmark::State& state, Command command)
{
    std::size_t found = 0;
    for (auto _ : state) {
        auto result = command();
        if (!result.ok())
            state.SkipWithError(result.error().message.c_str());
        else
            found = result.value().size();
    }
    state.counters["found"] = static_cast<double>(found);
    state.SetItemsProcessed(state.iterations());
}

}
