#pragma once

#include "db/open_database.h"
#include "turn_about.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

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

// The bare form of a store's command: SQL through sqlite3 directly, on the
// same connection as the command's, each statement prepared, bound, stepped
// and finalized. Rows become the answer the command gives: a JSON array of
// objects keyed by the column names (which are the answers' keys), texts as
// strings, integers as numbers and NULL as null.
class BareSql {
public:
    explicit BareSql(db::Database& database)
        : m_db(database.locked([](db::Connection& c) -> Result<sqlite3*> { return c.handle(); }).value())
    {
    }

    void exec(char const* sql)
    {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
    }

    // Binds values to ?1, ?2, ... and returns every row.
    template<typename... Values> nlohmann::json rows(std::string_view sql, Values const&... values)
    {
        sqlite3_stmt* statement = prepare(sql);
        int index = 0;
        (bind(statement, ++index, values), ...);
        auto rows = nlohmann::json::array();
        while (step(statement) == SQLITE_ROW) {
            auto& row = rows.emplace_back(nlohmann::json::object());
            int columns = sqlite3_column_count(statement);
            for (int i = 0; i < columns; ++i)
                row.emplace(sqlite3_column_name(statement, i), column(statement, i));
        }
        sqlite3_finalize(statement);
        return rows;
    }

    // Binds values to ?1, ?2, ... and runs the statement for its effect.
    template<typename... Values> void run(std::string_view sql, Values const&... values)
    {
        sqlite3_stmt* statement = prepare(sql);
        int index = 0;
        (bind(statement, ++index, values), ...);
        step(statement);
        sqlite3_finalize(statement);
    }

    sqlite3* handle() const { return m_db; }

private:
    sqlite3_stmt* prepare(std::string_view sql)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        return statement;
    }

    int step(sqlite3_stmt* statement)
    {
        int rc = sqlite3_step(statement);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        return rc;
    }

    static void bind(sqlite3_stmt* statement, int index, std::string_view text)
    {
        sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    static void bind(sqlite3_stmt* statement, int index, std::int64_t number)
    {
        sqlite3_bind_int64(statement, index, number);
    }
    static void bind(sqlite3_stmt* statement, int index, std::nullptr_t) { sqlite3_bind_null(statement, index); }

    static nlohmann::json column(sqlite3_stmt* statement, int i)
    {
        switch (sqlite3_column_type(statement, i)) {
        case SQLITE_INTEGER:
            return static_cast<std::int64_t>(sqlite3_column_int64(statement, i));
        case SQLITE_NULL:
            return nullptr;
        default:
            auto const* text = reinterpret_cast<char const*>(sqlite3_column_text(statement, i));
            return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, i)));
        }
    }

    sqlite3* m_db;
};

// The pattern of a LIKE, escaped with a backslash, that finds query anywhere.
inline std::string contains(std::string const& query)
{
    std::string pattern = "%";
    for (char c : query) {
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

// Runs a bare listing once per iteration, as run_listing runs a command.
template<typename Listing> void run_bare_listing(benchmark::State& state, Listing listing)
{
    std::size_t found = 0;
    for (auto _ : state)
        found = listing().size();
    state.counters["found"] = static_cast<double>(found);
    state.SetItemsProcessed(state.iterations());
}

// Runs a command and the bare listing it is measured against turn about in
// the same iterations (turn_about.h): a search times tens of milliseconds,
// and timed one after the other the two met the machine at different speeds.
// The figure is the command's time, the counter baseline_ms the listing's;
// "found" is the length of the command's last list.
template<typename Command, typename Listing>
void run_listings_turn_about(benchmark::State& state, Command command, Listing listing)
{
    std::size_t found = 0;
    std::string failure;
    auto figure = [&] {
        return milliseconds_of([&] {
            auto result = command();
            if (!result.ok()) {
                failure = result.error().message;
                return false;
            }
            found = result.value().size();
            return true;
        });
    };
    auto baseline = [&] {
        return milliseconds_of([&] {
            benchmark::DoNotOptimize(listing());
            return true;
        });
    };
    measure_turn_about(state, figure, baseline, "baseline_ms", failure);
    state.counters["found"] = static_cast<double>(found);
    state.SetItemsProcessed(state.iterations());
}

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
