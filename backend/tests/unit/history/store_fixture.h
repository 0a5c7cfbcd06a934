#pragma once

#include "db/open_database.h"
#include "state/database_states.h"

#include "temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace kesmor::testing {

// A fresh database file in its own folder, with both managed states over it
// and plain SQL access for arranging rows and checking what is stored.
class StoreTest : public ::testing::Test {
protected:
    TempDir m_dir;
    std::shared_ptr<db::Database> m_database = open(m_dir / "quilm.db");
    TicketState m_tickets { m_database };
    MemoryState m_memories { m_database };

    static std::shared_ptr<db::Database> open(std::filesystem::path const& file)
    {
        auto opened = db::open_database_at(file);
        if (!opened.ok())
            throw std::runtime_error(opened.error().message);
        return opened.value();
    }

    void exec(std::string const& sql)
    {
        auto done = m_database->locked([&](db::Connection& c) { return c.execute(sql); });
        ASSERT_TRUE(done.ok()) << sql << ": " << done.error().message;
    }

    // The first column of every row as text, NULL as "NULL".
    std::vector<std::string> column(std::string const& sql)
    {
        auto rows = m_database->locked([&](db::Connection& c) -> Result<std::vector<std::string>> {
            auto statement = KESMOR_TRY(c.prepare(sql));
            std::vector<std::string> out;
            while (KESMOR_TRY(statement.step()))
                out.push_back(statement.column_optional_text(0).value_or("NULL"));
            return out;
        });
        EXPECT_TRUE(rows.ok()) << sql << ": " << (rows.ok() ? "" : rows.error().message);
        return rows.ok() ? rows.value() : std::vector<std::string> {};
    }

    std::string scalar(std::string const& sql)
    {
        auto rows = column(sql);
        return rows.empty() ? "(no row)" : rows.front();
    }

    // "ok" when the engine finds the file sound and the full-text index agrees
    // with the memories table; otherwise what is wrong.
    std::string integrity()
    {
        auto engine = scalar("PRAGMA integrity_check");
        if (engine != "ok")
            return engine;
        auto fts = m_database->locked([](db::Connection& c) {
            return c.execute("INSERT INTO memories_fts(memories_fts, rank) VALUES('integrity-check', 1)");
        });
        return fts.ok() ? "ok" : "full-text index: " + fts.error().message;
    }
};

// The value of a command that must succeed; its error fails the test.
inline nlohmann::json value_of(Result<nlohmann::json> result)
{
    if (!result.ok()) {
        ADD_FAILURE() << "command failed: " << result.error().message;
        return nlohmann::json();
    }
    return std::move(result).value();
}

// The error text of a command that must fail.
inline std::string error_of(Result<nlohmann::json> const& result)
{
    if (result.ok()) {
        ADD_FAILURE() << "command succeeded with " << result.value().dump();
        return {};
    }
    return result.error().message;
}

}
