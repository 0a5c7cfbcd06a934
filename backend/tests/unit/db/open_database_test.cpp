/*
 * Opens real SQLite files in temporary folders and checks what opening leaves on disk: the folder,
 * the schema, the migrated columns and the rows that were there before. The code under test works
 * through its own connection, and RawDb then looks at the same file through another, so the checks
 * see what reached the file. Later tests cover the lock and the transactions: a throw inside
 * locked makes the database refuse further calls, and a transaction that fails or throws half way
 * leaves no rows.
 */
#include "db/open_database.h"

#include "fake_known_folders.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kesmor::db {
namespace {

using kesmor::testing::TempDir;

// Reads the file through a second, independent connection.
class RawDb {
public:
    // sqlite3_open creates a file that is missing. The migration test relies on this to build its
    // old database, and a test that asks whether a file exists has to ask before it makes a RawDb.
    explicit RawDb(std::filesystem::path const& file)
    {
        if (sqlite3_open(file.c_str(), &m_db) != SQLITE_OK)
            throw std::runtime_error("open failed");
    }
    ~RawDb() { sqlite3_close(m_db); }

    // Runs every statement in the string, separated by semicolons, and throws the engine's message
    // at the first that fails.
    void exec(std::string const& sql)
    {
        char* message = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            // The message is the engine's memory, so it is copied before sqlite3_free and the
            // throw.
            std::string text = message ? message : "?";
            sqlite3_free(message);
            throw std::runtime_error(text);
        }
    }

    // Answers the first column of each row as text. Queries that need several values join them
    // with || into one.
    std::vector<std::string> column(std::string const& sql)
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        std::vector<std::string> out;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            auto const* text = sqlite3_column_text(stmt, 0);
            // The engine's text pointer lasts only until the next step, so the bytes are copied
            // here. An SQL NULL becomes the word NULL, because a string cannot be built from a
            // null pointer.
            out.emplace_back(text ? reinterpret_cast<char const*>(text) : "NULL");
        }
        sqlite3_finalize(stmt);
        return out;
    }

    // Sorting by cid gives the order of declaration, so comparing the result checks the order of
    // the columns as well as their names. A table that does not exist gives an empty list.
    std::vector<std::string> columns_of(std::string const& table)
    {
        return column("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
    }

private:
    sqlite3* m_db = nullptr;
};

// The title stands last here, and feedback last in the next list, because ALTER TABLE ADD COLUMN
// appends. That lets one list serve both a fresh and a migrated database.
std::vector<std::string> const SESSION_COLUMNS { "id", "started_at", "ended_at", "user_message_count",
    "agent_message_count", "title" };
std::vector<std::string> const EVENT_COLUMNS { "id", "session_id", "event_type", "role", "content", "metadata",
    "timestamp", "parent_event_id", "feedback" };

TEST(SchemaText, KeepsItsStoredLayout)
{
    // The exact size in bytes makes any edit that changes the length fail here, be it only in
    // indentation or in an SQL comment.
    EXPECT_EQ(SCHEMA_SQL.size(), 2377u);
    EXPECT_TRUE(SCHEMA_SQL.starts_with("\n            -- Sessoes (cada conversa = uma sessao)\n"));
    EXPECT_TRUE(SCHEMA_SQL.ends_with(");\n        "));
}

TEST(OpenDatabase, FirstStartCreatesFolderFileAndFullSchema)
{
    TempDir root;
    auto folders = platform::FakeKnownFolders::under(root.path());
    auto opened = open_database(folders);
    ASSERT_TRUE(opened.ok()) << opened.error().message;

    auto file = root / "home/.local/share/quilm/quilm.db";
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(database_path(folders), file);

    struct stat info {};
    ASSERT_EQ(stat(file.parent_path().c_str(), &info), 0);
    // The mask drops the file type bits from st_mode; what remains must give access to the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    RawDb raw(file);
    // WAL mode is recorded in the database file itself, so this second connection sees what the
    // first one set.
    EXPECT_EQ(raw.column("PRAGMA journal_mode"), std::vector<std::string> { "wal" });
    // In LIKE an underscore matches exactly one character, so the first pattern drops the tables
    // the full-text index makes for itself but keeps memories_fts, which has nothing after its
    // name. The second drops the engine's own entries, such as the automatic indexes behind text
    // primary keys.
    EXPECT_EQ(raw.column("SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'memories_fts_%' "
                         "AND name NOT LIKE 'sqlite_%' ORDER BY name"),
        (std::vector<std::string> {
            "table agent_events",
            "index idx_events_session",
            "index idx_events_timestamp",
            "index idx_events_type",
            "index idx_memories_importance",
            "index idx_memories_last_accessed",
            "index idx_memories_type",
            "table memories",
            "table memories_fts",
            "table memory_sessions",
            "table sessions",
        }));
    // With no triggers, a write to memories does not by itself set off an update of memories_fts.
    EXPECT_EQ(raw.column("SELECT count(*) FROM sqlite_master WHERE type IN ('trigger', 'view')"),
        std::vector<std::string> { "0" });
    EXPECT_EQ(raw.columns_of("sessions"), SESSION_COLUMNS);
    EXPECT_EQ(raw.columns_of("agent_events"), EVENT_COLUMNS);
    EXPECT_EQ(raw.columns_of("memories"),
        (std::vector<std::string> { "id", "memory_type", "content", "summary", "importance", "access_count",
            "last_accessed", "created_at", "source_session_id", "tags" }));
    EXPECT_EQ(raw.columns_of("memory_sessions"),
        (std::vector<std::string> { "id", "session_id", "summary", "entities", "started_at", "ended_at" }));

    // Foreign keys are declared but not enforced.
    auto& database = *opened.value();
    // Enforcement is a setting of each connection, so the insert goes through the opened database;
    // through raw it would test the wrong connection.
    auto inserted = database.locked([](Connection& c) {
        return c.execute("INSERT INTO agent_events (id, session_id, event_type, content, timestamp) "
                         "VALUES ('e', 'no-such-session', 'message', 'x', 1)");
    });
    EXPECT_TRUE(inserted.ok()) << inserted.error().message;
}

TEST(OpenDatabase, UnknownDataFolderFallsBackToWorkingDirectory)
{
    TempDir root;
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(root.path());
    platform::FakeKnownFolders folders;  // every folder unknown
    auto opened = open_database(folders);
    // The working directory belongs to the whole process. It is restored before the first
    // assertion, because a failing ASSERT_TRUE returns at once and would leave later tests in this
    // folder.
    std::filesystem::current_path(previous);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_TRUE(std::filesystem::exists(root / "quilm/quilm.db"));
}

TEST(OpenDatabase, UnopenablePathFailsWithTheEngineMessage)
{
    TempDir root;
    // The data folder is a file, so the folder quilm cannot be made under it.
    std::filesystem::path blocker = root / "not-a-folder";
    { std::ofstream(blocker) << "x"; }
    platform::FakeKnownFolders folders;
    folders.data_folder = blocker;
    auto opened = open_database(folders);
    ASSERT_FALSE(opened.ok());
    // This is SQLite's own text for a file it cannot open, so the folder that could not be made
    // shows up as a failed open and not as a file system error.
    EXPECT_EQ(opened.error().message, "unable to open database file");
}

TEST(OpenDatabase, NotADatabaseFailsAtThePragmas)
{
    TempDir root;
    auto file = root / "quilm.db";
    { std::ofstream(file) << std::string(4096, 'x'); }
    // SQLite does not read the header when it opens a file, so 4096 bytes of x pass that step and
    // fail at the first statement that needs the contents.
    auto opened = open_database_at(file);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message, "file is not a database");
}

// Databases written by older releases: which of the two later columns they lack.
struct MigrationCase {
    char const* name;
    bool has_feedback;
    bool has_title;
    friend void PrintTo(MigrationCase const& c, std::ostream* out) { *out << c.name; }
};

class Migration : public ::testing::TestWithParam<MigrationCase> {};

// Builds a database with the old tables, opens it through the code under test, and expects the
// current columns with the old rows intact, whichever of the two columns was missing.
TEST_P(Migration, AddsMissingColumnsAndKeepsRows)
{
    auto const& c = GetParam();
    TempDir root;
    auto file = root / "quilm.db";
    {
        // The enclosing block closes this connection before open_database_at runs, so the
        // migration meets a file nobody else holds.
        RawDb old(file);
        old.exec("CREATE TABLE sessions (id TEXT PRIMARY KEY, started_at INTEGER NOT NULL, ended_at INTEGER,"
                             " user_message_count INTEGER DEFAULT 0, agent_message_count INTEGER DEFAULT 0);");
        old.exec("CREATE TABLE agent_events (id TEXT PRIMARY KEY, session_id TEXT NOT NULL,"
                             " event_type TEXT NOT NULL, role TEXT, content TEXT NOT NULL, metadata TEXT,"
                             " timestamp INTEGER NOT NULL, parent_event_id TEXT,"
                             " FOREIGN KEY (session_id) REFERENCES sessions(id));");
        // Releases between the two migrations added the columns the same way.
        if (c.has_title)
            old.exec("ALTER TABLE sessions ADD COLUMN title TEXT;");
        if (c.has_feedback)
            old.exec("ALTER TABLE agent_events ADD COLUMN feedback TEXT;");
        old.exec("INSERT INTO sessions (id, started_at, user_message_count) VALUES ('s1', 100, 2);"
                 "INSERT INTO agent_events (id, session_id, event_type, role, content, timestamp)"
                 " VALUES ('e1', 's1', 'message', 'user', 'olá', 101);");
    }

    auto opened = open_database_at(file);
    ASSERT_TRUE(opened.ok()) << opened.error().message;

    RawDb raw(file);
    EXPECT_EQ(raw.columns_of("sessions"), SESSION_COLUMNS);
    EXPECT_EQ(raw.columns_of("agent_events"), EVENT_COLUMNS);
    // In SQL, joining NULL with || makes the whole result NULL, so ifnull turns the unset title
    // into a dash. The row reads s1,100,2,- whether the title column was added just now or was
    // there already.
    EXPECT_EQ(raw.column("SELECT id || ',' || started_at || ',' || user_message_count || ',' || ifnull(title, '-')"
                         " FROM sessions"),
        std::vector<std::string> { "s1,100,2,-" });
    EXPECT_EQ(raw.column("SELECT content || ',' || ifnull(feedback, '-') FROM agent_events"),
        std::vector<std::string> { "olá,-" });
}

// The flags are has_feedback and then has_title, so lacks_title is true, false. The last case has
// both and checks that nothing is added twice.
INSTANTIATE_TEST_SUITE_P(Cases, Migration,
    ::testing::Values(MigrationCase { "lacks_both", false, false }, MigrationCase { "lacks_title", true, false },
        MigrationCase { "lacks_feedback", false, true }, MigrationCase { "current", true, true }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(OpenDatabase, ReopeningChangesNothing)
{
    TempDir root;
    auto file = root / "quilm.db";
    auto first = open_database_at(file);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(first.value()
                    ->locked([](Connection& c) {
                        return c.execute("INSERT INTO sessions (id, started_at, title) VALUES ('s', 5, 'Título')");
                    })
                    .ok());
    // Lets go of the first database before the dump, so that the second open starts from a file at
    // rest.
    first.value().reset();

    auto dump = [&] {
        RawDb raw(file);
        // The dump includes the stored CREATE text, so a reopening that rewrote a definition would
        // show even if the names stayed the same. Automatic indexes have no such text, and ifnull
        // keeps them from becoming NULL as a whole.
        auto rows = raw.column("SELECT type || name || ifnull(sql, '') FROM sqlite_master ORDER BY name");
        auto sessions = raw.column("SELECT id || started_at || title FROM sessions");
        rows.insert(rows.end(), sessions.begin(), sessions.end());
        return rows;
    };
    auto before = dump();
    auto second = open_database_at(file);
    ASSERT_TRUE(second.ok()) << second.error().message;
    EXPECT_EQ(dump(), before);
}

TEST(DatabaseLock, AnExceptionInsideThePoisonsEveryLaterCall)
{
    TempDir root;
    auto opened = open_database_at(root / "quilm.db");
    ASSERT_TRUE(opened.ok());
    auto& database = *opened.value();

    // The exception passes through locked to the caller unchanged; the poisoning is an additional
    // effect.
    EXPECT_THROW(database.locked([](Connection&) -> Result<void> { throw std::runtime_error("boom"); }),
        std::runtime_error);
    EXPECT_TRUE(database.poisoned());

    // Even a harmless SELECT is refused, and as an error Result, not as a second exception. Both
    // locked and transaction must answer this way.
    auto plain = database.locked([](Connection& c) { return c.execute("SELECT 1"); });
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error().message, "poisoned lock: another task failed inside");
    auto transaction = database.transaction([](Connection& c) { return c.execute("SELECT 1"); });
    ASSERT_FALSE(transaction.ok());
    EXPECT_EQ(transaction.error().message, "poisoned lock: another task failed inside");
}

TEST(DatabaseTransaction, AFailureHalfWayLeavesNoRows)
{
    TempDir root;
    auto opened = open_database_at(root / "quilm.db");
    ASSERT_TRUE(opened.ok());
    auto& database = *opened.value();

    // The first insert succeeds on its own, so only a rollback can explain an empty table at the
    // end.
    auto failed = database.transaction([](Connection& c) -> Result<void> {
        KESMOR_TRY(c.execute("INSERT INTO sessions (id, started_at) VALUES ('a', 1)"));
        return c.execute("INSERT INTO no_such_table VALUES (1)");
    });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "no such table: no_such_table");

    // The throwing case comes last, since a throw inside locked makes a database refuse later
    // calls. The checks that follow use their own connection.
    EXPECT_THROW(database.transaction([](Connection& c) -> Result<void> {
        KESMOR_TRY(c.execute("INSERT INTO sessions (id, started_at) VALUES ('b', 1)"));
        throw std::runtime_error("bug");
    }),
        std::runtime_error);

    RawDb raw(root / "quilm.db");
    EXPECT_EQ(raw.column("SELECT count(*) FROM sessions"), std::vector<std::string> { "0" });
    EXPECT_EQ(raw.column("PRAGMA integrity_check"), std::vector<std::string> { "ok" });
}

TEST(DatabaseTransaction, CommitsWhatSucceeds)
{
    TempDir root;
    auto opened = open_database_at(root / "quilm.db");
    ASSERT_TRUE(opened.ok());
    // The count is taken inside the transaction, which sees its own insert before the commit; the
    // RawDb query afterwards shows that the row was committed. Parameters are numbered from 1 and
    // columns from 0.
    auto count = opened.value()->transaction([](Connection& c) -> Result<std::int64_t> {
        KESMOR_TRY(c.execute("INSERT INTO sessions (id, started_at) VALUES ('a', 1)"));
        auto statement = KESMOR_TRY(c.prepare("SELECT count(*) FROM sessions WHERE started_at = ?1"));
        KESMOR_TRY(statement.bind(1, 1));
        KESMOR_TRY(statement.step());
        return statement.column_int64(0);
    });
    ASSERT_TRUE(count.ok()) << count.error().message;
    EXPECT_EQ(count.value(), 1);
    RawDb raw(root / "quilm.db");
    EXPECT_EQ(raw.column("SELECT id FROM sessions"), std::vector<std::string> { "a" });
}

}
}
