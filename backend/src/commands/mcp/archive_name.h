#pragma once

#include "platform/result.h"

#include <string>
#include <string_view>

namespace kesmor::mcp {

enum class ArchiveKind {
    TarGzip,
    Zip,
};

// What an archive's file name says: its kind, by its ending as written (case
// matters), and the server folder it holds, the name without every ".tar.gz"
// and then every ".zip".
struct ArchiveName {
    ArchiveKind kind;
    std::string folder_name;
};

// Errors: "Only archive files (.tar.gz, .zip) are supported"; "Invalid
// archive file name '{}': it must be a bare file name" for one with "/", "\",
// ":" or a NUL in it; "Invalid archive file name '{}': it names no server
// folder" when the folder name is empty, "." or "..".
Result<ArchiveName> read_archive_name(std::string_view filename);

}
