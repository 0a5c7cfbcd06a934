/*
 * Streams the entries of a ZIP file through libarchive while counting the inflated bytes against
 * two limits. open checks the path and gives the descriptor to a new object, start builds the
 * libarchive reader on it, and a caller then alternates next_entry with read until next_entry
 * answers nullopt. rewind drops the reader and builds another on the same descriptor. A failure
 * carries the text the caller supplied for that step, followed by the system's or libarchive's
 * message.
 */
#include "documents/zip_archive.h"

#include "platform/whole_file.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kesmor::documents {
namespace {

// libarchive reads the file in blocks of this size.
constexpr std::size_t BLOCK_BYTES = 64 * 1024;

std::string archive_message(struct archive* a)
{
    // archive_error_string answers null when no error was recorded, and a std::string must not be
    // built from null.
    char const* text = archive_error_string(a);
    return text ? text : "unknown archive error";
}

}

void ZipArchive::ArchiveFree::operator()(struct archive* a) const
{
    // libarchive does not close a descriptor given to archive_read_open_fd, so m_fd outlives the
    // reader; rewind relies on this.
    archive_read_free(a);
}

ZipArchive::ZipArchive(platform::FileDescriptor fd, ZipErrorTexts texts, InflateLimits limits)
    : m_fd(std::move(fd))
    , m_texts(texts)
    , m_limits(limits)
{
}

ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

Error ZipArchive::failure(std::string_view text, std::string_view message) const
{
    return Error { fmt::format("{}{}", text, message) };
}

Result<ZipArchive> ZipArchive::open(std::filesystem::path const& path, ZipErrorTexts texts, InflateLimits limits)
{
    // O_NONBLOCK keeps a named pipe from holding the call; regular files
    // ignore it.
    platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return Error { fmt::format("{}{}", texts.file, platform::system_error_text(errno)) };
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return Error { fmt::format("{}{}", texts.file, platform::system_error_text(errno)) };
    // Opening a directory read-only succeeds, so it has to be refused here, with the system's own
    // wording for EISDIR.
    if (S_ISDIR(info.st_mode))
        return Error { fmt::format("{}{}", texts.file, platform::system_error_text(EISDIR)) };
    ZipArchive zip(std::move(fd), texts, limits);
    KESMOR_TRY(zip.start());
    return zip;
}

Result<void> ZipArchive::start()
{
    m_archive.reset(archive_read_new());
    if (!m_archive)
        return failure(m_texts.archive, "out of memory");
    // The seekable reader takes the entries from the central directory, as
    // every ZIP tool does, rather than trusting the local headers in a row.
    archive_read_support_format_zip_seekable(m_archive.get());
    if (archive_read_open_fd(m_archive.get(), m_fd.get(), BLOCK_BYTES) != ARCHIVE_OK)
        return failure(m_texts.archive, archive_message(m_archive.get()));
    return {};
}

Result<void> ZipArchive::rewind()
{
    // The old reader moved the descriptor's offset, so it goes back to 0 before start opens a new
    // reader. If lseek fails, no reader is left and the object must not be read further.
    m_archive.reset();
    if (::lseek(m_fd.get(), 0, SEEK_SET) < 0)
        return failure(m_texts.file, platform::system_error_text(errno));
    return start();
}

Result<std::optional<std::string>> ZipArchive::next_entry()
{
    struct archive_entry* entry = nullptr;
    int status = archive_read_next_header(m_archive.get(), &entry);
    if (status == ARCHIVE_EOF)
        return std::optional<std::string>();
    // A warning is a name in a character set that could not be converted.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
        return failure(m_texts.entry, archive_message(m_archive.get()));
    m_entry_bytes = 0;
    // The size comes from the file and may be absent, negative or huge. With the default limit, a
    // claim of 4 GiB gives 67108864, and a missing or negative size gives 0.
    m_entry_size_hint = archive_entry_size_is_set(entry)
        ? std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0)),
            m_limits.entry_bytes)
        : 0;
    // The UTF-8 form is null when the name cannot be converted; the name as stored is used then.
    // An entry without any name answers an empty string, which differs from the nullopt of the
    // end.
    char const* name = archive_entry_pathname_utf8(entry);
    if (!name)
        name = archive_entry_pathname(entry);
    std::string text = name ? name : "";
    std::replace(text.begin(), text.end(), '\\', '/');
    return std::optional<std::string>(std::move(text));
}

Result<std::size_t> ZipArchive::read(char* buffer, std::size_t size)
{
    la_ssize_t got = archive_read_data(m_archive.get(), buffer, size);
    if (got < 0)
        return failure(m_texts.data, archive_message(m_archive.get()));
    auto bytes = static_cast<std::uint64_t>(got);
    // Checked after inflating, so buffer is already written when this fails, but the bytes are not
    // counted. With a limit of 100 and 90 counted, 10 more pass and 20 more fail.
    if (m_entry_bytes + bytes > m_limits.entry_bytes) {
        m_over_limit = true;
        return failure(m_texts.data, fmt::format("an entry inflates to more than {} bytes", m_limits.entry_bytes));
    }
    // With the default limits, four entries of 64 MiB fit exactly and the first byte of a fifth
    // fails.
    if (m_archive_bytes + bytes > m_limits.archive_bytes) {
        m_over_limit = true;
        return failure(m_texts.data, fmt::format("the archive inflates to more than {} bytes", m_limits.archive_bytes));
    }
    m_entry_bytes += bytes;
    m_archive_bytes += bytes;
    return static_cast<std::size_t>(got);
}

}
