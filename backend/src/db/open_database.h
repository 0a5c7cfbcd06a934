#pragma once

#include "db/database.h"
#include "platform/result.h"

#include <filesystem>
#include <memory>
#include <string_view>

namespace kesmor::platform {
class KnownFolders;
}

namespace kesmor::db {

// The schema batch, run whole on every start. Every statement is guarded by
// IF NOT EXISTS, so a second run changes nothing.
extern std::string_view const SCHEMA_SQL;

// "<data folder>/quilm/quilm.db", or "./quilm/quilm.db" when the data folder
// is unknown.
std::filesystem::path database_path(platform::KnownFolders const& folders);

// Opens (creating on first use) the database at database_path(): sets the
// pragmas, runs the schema batch and adds the columns that older databases
// lack. The error is the engine's message for the step that failed.
Result<std::shared_ptr<Database>> open_database(platform::KnownFolders const& folders);

// The same at an explicit path; its folder must exist.
Result<std::shared_ptr<Database>> open_database_at(std::filesystem::path const& file);

}
