/*
 * Streams test archives to disk through libarchive, entry by entry: sum the size, write the
 * header, then write the pieces. Owning pointers release the handles when check() throws midway.
 */
#include "zip_writer.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>

namespace kesmor::testing {
namespace {

struct ArchiveWriteFree {
    void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};

// Warnings are negative statuses too, so they also throw. The message falls back to a fixed text
// because the error string can be null.
void check(struct archive* a, int status)
{
    if (status < ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a) ? archive_error_string(a) : "libarchive failed");
}

}

void write_zip(std::filesystem::path const& path, std::vector<ZipEntry> const& entries)
{
    std::unique_ptr<struct archive, ArchiveWriteFree> zip(archive_write_new());
    auto* a = zip.get();
    check(a, archive_write_set_format_zip(a));
    check(a, archive_write_zip_set_compression_deflate(a));
    check(a, archive_write_open_filename(a, path.c_str()));
    for (auto const& entry : entries) {
        // The header goes out before the data, so the size is summed first: "ab" three times plus
        // "c" once gives 7.
        std::size_t size = 0;
        for (auto const& piece : entry.content)
            size += piece.text.size() * piece.times;
        std::unique_ptr<struct archive_entry, EntryFree> header(archive_entry_new());
        archive_entry_set_pathname(header.get(), entry.name.c_str());
        archive_entry_set_filetype(header.get(), AE_IFREG);
        archive_entry_set_perm(header.get(), 0644);
        archive_entry_set_size(header.get(), static_cast<la_int64_t>(size));
        check(a, archive_write_header(a, header.get()));
        for (auto const& piece : entry.content)
            for (std::size_t i = 0; i < piece.times; ++i)
                if (!piece.text.empty() && archive_write_data(a, piece.text.data(), piece.text.size()) < 0)
                    check(a, ARCHIVE_FATAL);
    }
    // Closed explicitly because the deleter would discard an error from finishing the archive.
    check(a, archive_write_close(a));
}

}
