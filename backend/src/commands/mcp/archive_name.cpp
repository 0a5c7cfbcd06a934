/*
 * Tells an archive's kind from the ending of its file name and derives the server folder name,
 * refusing names that could lead to another folder.
 */
#include "commands/mcp/archive_name.h"

#include <fmt/format.h>

namespace kesmor::mcp {
namespace {

constexpr std::string_view TAR_GZIP_ENDING = ".tar.gz";
constexpr std::string_view ZIP_ENDING = ".zip";

std::string without_every(std::string text, std::string_view piece)
{
    // The search goes on at the same index, because the text behind the erased piece has moved up
    // to it.
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at))
        text.erase(at, piece.size());
    return text;
}

}

Result<ArchiveName> read_archive_name(std::string_view filename)
{
    ArchiveName name {};
    if (filename.ends_with(TAR_GZIP_ENDING))
        name.kind = ArchiveKind::TarGzip;
    else if (filename.ends_with(ZIP_ENDING))
        name.kind = ArchiveKind::Zip;
    else
        return Error { "Only archive files (.tar.gz, .zip) are supported" };

    // The length is given because a view made from the literal alone would end before the NUL.
    if (filename.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos)
        return Error { fmt::format("Invalid archive file name '{}': it must be a bare file name", filename) };
    name.folder_name = without_every(without_every(std::string(filename), TAR_GZIP_ENDING), ZIP_ENDING);
    // Checked after the endings are gone: ".zip" leaves nothing and "...zip" leaves "..".
    if (name.folder_name.empty() || name.folder_name == "." || name.folder_name == "..")
        return Error { fmt::format("Invalid archive file name '{}': it names no server folder", filename) };
    return name;
}

}
