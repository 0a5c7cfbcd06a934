#include "db/open_database.h"

#include "platform/known_folders.h"

#include <sqlite3.h>
#include <system_error>

namespace kesmor::db {

// The layout of this text is part of the stored format's history: it is kept
// byte for byte as the first release wrote it.
std::string_view const SCHEMA_SQL = R"sql(
            -- Sessoes (cada conversa = uma sessao)
            CREATE TABLE IF NOT EXISTS sessions (
                id TEXT PRIMARY KEY,
                started_at INTEGER NOT NULL,
                ended_at INTEGER,
                user_message_count INTEGER DEFAULT 0,
                agent_message_count INTEGER DEFAULT 0
            );

            -- Eventos do agente (append-only)
            CREATE TABLE IF NOT EXISTS agent_events (
                id TEXT PRIMARY KEY,
                session_id TEXT NOT NULL,
                event_type TEXT NOT NULL,
                role TEXT,
                content TEXT NOT NULL,
                metadata TEXT,
                timestamp INTEGER NOT NULL,
                parent_event_id TEXT,
                FOREIGN KEY (session_id) REFERENCES sessions(id)
            );

            -- Indices
            CREATE INDEX IF NOT EXISTS idx_events_session ON agent_events(session_id);
            CREATE INDEX IF NOT EXISTS idx_events_type ON agent_events(event_type);
            CREATE INDEX IF NOT EXISTS idx_events_timestamp ON agent_events(timestamp DESC);

            -- Memorias
            CREATE TABLE IF NOT EXISTS memories (
                id TEXT PRIMARY KEY,
                memory_type TEXT NOT NULL,
                content TEXT NOT NULL,
                summary TEXT,
                importance INTEGER DEFAULT 5,
                access_count INTEGER DEFAULT 0,
                last_accessed INTEGER,
                created_at INTEGER NOT NULL,
                source_session_id TEXT,
                tags TEXT
            );

            -- FTS para busca textual
            CREATE VIRTUAL TABLE IF NOT EXISTS memories_fts USING fts5(content, content=memories, content_rowid=rowid);

            -- Sessoes de memoria
            CREATE TABLE IF NOT EXISTS memory_sessions (
                id TEXT PRIMARY KEY,
                session_id TEXT NOT NULL,
                summary TEXT,
                entities TEXT,
                started_at INTEGER,
                ended_at INTEGER
            );

            -- Indices
            CREATE INDEX IF NOT EXISTS idx_memories_type ON memories(memory_type);
            CREATE INDEX IF NOT EXISTS idx_memories_importance ON memories(importance DESC);
            CREATE INDEX IF NOT EXISTS idx_memories_last_accessed ON memories(last_accessed DESC);
        )sql";

namespace {

// With foreign_keys off the engine does not enforce the REFERENCES clause in the schema, so an
// event may be stored for a session that has no row.
constexpr std::string_view PRAGMAS = "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=OFF;";
// How long a statement keeps retrying while another connection holds the file's lock, before it
// fails as busy.
constexpr int BUSY_TIMEOUT_MS = 5000;

// A column is present when the count is above zero. A query that fails after
// a successful prepare counts as absent: the ALTER that follows then decides.
Result<bool> has_column(Connection& connection, std::string_view probe)
{
    // A probe that cannot be prepared is an error for the caller, not an absent column.
    auto statement = KESMOR_TRY(connection.prepare(probe));
    auto row = statement.step();
    if (!row.ok() || !row.value() || statement.column_type(0) != Statement::Type::Integer)
        return false;
    return statement.column_int64(0) > 0;
}

// Adds the columns that SCHEMA_SQL does not have, so a new file passes through here as well: the
// count is 0 and the ALTER runs, and at the next start the count is 1 and it is skipped. Rows that
// already exist read NULL in the new column. A later column needs its own probe, because ADD
// COLUMN fails when the name exists.
Result<void> migrate(Connection& connection)
{
    if (!KESMOR_TRY(has_column(connection,
            "SELECT COUNT(*) FROM pragma_table_info('agent_events') WHERE name='feedback'")))
        KESMOR_TRY(connection.execute("ALTER TABLE agent_events ADD COLUMN feedback TEXT;"));
    if (!KESMOR_TRY(has_column(connection, "SELECT COUNT(*) FROM pragma_table_info('sessions') WHERE name='title'")))
        KESMOR_TRY(connection.execute("ALTER TABLE sessions ADD COLUMN title TEXT;"));
    return {};
}

}

std::filesystem::path database_path(platform::KnownFolders const& folders)
{
    // Without a data folder the path falls back to the working directory, as ./quilm/quilm.db.
    std::filesystem::path base = folders.data_home().value_or(".");
    return base / "quilm" / "quilm.db";
}

Result<std::shared_ptr<Database>> open_database_at(std::filesystem::path const& file)
{
    auto connection = KESMOR_TRY(Connection::open(file));
    sqlite3_busy_timeout(connection.handle(), BUSY_TIMEOUT_MS);
    KESMOR_TRY(connection.execute(PRAGMAS));

    auto database = std::make_shared<Database>(std::move(connection));
    KESMOR_TRY(database->locked([](Connection& c) -> Result<void> {
        // The tables must exist before migrate, whose ALTER statements name agent_events and
        // sessions.
        KESMOR_TRY(c.execute(SCHEMA_SQL));
        return migrate(c);
    }));
    return database;
}

Result<std::shared_ptr<Database>> open_database(platform::KnownFolders const& folders)
{
    auto file = database_path(folders);
    // The folder holds the user's conversations: private to the user. A failure
    // here is not reported by itself; the open that follows fails instead.
    std::error_code ignored;
    // The call answers true only when it made the folder, so the permissions of one that was
    // already there are left as they are.
    if (std::filesystem::create_directories(file.parent_path(), ignored))
        std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_all,
            std::filesystem::perm_options::replace, ignored);
    return open_database_at(file);
}

}
