/*
 * Builds real archive files with libarchive, so that tests can feed chosen entries, including
 * links and special files, to code that reads archives. The format is set up first, then each
 * entry gets a header and, for a plain file with content, its data, and closing the archive
 * completes the file. Entries are written in the order given.
 */
#pragma once

#include "commands/mcp/archive_name.h"

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kesmor::testing {

// One entry of an archive a test writes.
struct ArchiveEntry {
    enum class Kind { File, Folder, Symlink, Hardlink, Fifo, Device };
    std::string path;
    std::string content {};
    Kind kind = Kind::File;
    // Permission bits only; the file type comes from the kind.
    unsigned mode = 0644;
    std::string link {}; // symbolic and hard links
};

// Writes the entries as a gzip-compressed tar or a ZIP (deflate) file.
inline void write_archive(std::filesystem::path const& file, mcp::ArchiveKind kind, std::vector<ArchiveEntry> const& entries)
{
    archive* a = archive_write_new();
    if (kind == mcp::ArchiveKind::TarGzip) {
        archive_write_set_format_pax_restricted(a);
        archive_write_add_filter_gzip(a);
    } else {
        archive_write_set_format_zip(a);
    }
    // Format and filter must be chosen before opening.
    if (archive_write_open_filename(a, file.c_str()) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a));
    for (auto const& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        using Kind = ArchiveEntry::Kind;
        switch (e.kind) {
        case Kind::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            // The size has to be known before the header is written, because the tar header
            // records it and the data that follows is measured against it.
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
            break;
        case Kind::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case Kind::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.link.c_str());
            break;
        case Kind::Hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            // A hard link is a regular entry that names another path as its target; it carries no
            // data, so no size is set.
            archive_entry_set_hardlink(entry, e.link.c_str());
            break;
        case Kind::Fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        case Kind::Device:
            archive_entry_set_filetype(entry, AE_IFCHR);
            archive_entry_set_rdev(entry, 0x0103);
            break;
        }
        archive_entry_set_perm(entry, e.mode);
        // Libarchive's result codes fall as they get worse, so a mere warning passes and only a
        // failed or fatal header throws.
        if (archive_write_header(a, entry) < ARCHIVE_WARN)
            throw std::runtime_error(archive_error_string(a));
        if (e.kind == Kind::File && !e.content.empty())
            archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing flushes the remaining data and writes the archive's end, so it comes before the
    // handle is freed.
    archive_write_close(a);
    archive_write_free(a);
}

}
