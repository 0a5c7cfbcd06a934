/*
 * Unpacks a tar.gz or zip archive entry by entry with libarchive, and stops at the first entry
 * that breaks a rule. Each header is checked for count, type, path and declared size before
 * anything of that entry is created on disk. File data is then written block by block while the
 * real size is counted against the same limit. Files get their permissions as soon as they are
 * written, folders only after the last entry. Stopping early undoes nothing; only the reader and
 * the open file are released.
 */
#include "commands/mcp/archive_unpacker.h"

#include "platform/utf8.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kesmor::mcp {
namespace {

struct ArchiveReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReadDeleter>;

// Owns one descriptor. The destructor covers the early returns, while close() leaves -1 behind so
// that the descriptor is not closed a second time.
class Fd {
public:
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    Fd(Fd const&) = delete;
    Fd& operator=(Fd const&) = delete;
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    // The result of close, which reports late write errors.
    int close() { return ::close(std::exchange(m_fd, -1)); }

private:
    int m_fd;
};

constexpr std::size_t READ_BLOCK = 64 * 1024;
constexpr mode_t KEPT_PERMISSIONS = 0777;

// libarchive returns null when it has no message, and a std::string must not be built from null.
std::string reader_error(archive* a)
{
    char const* text = archive_error_string(a);
    return text ? text : "unknown error";
}

// The entry's path inside the archive as components, "." and empty ones
// dropped; an error names why it is unsafe.
Result<std::vector<std::string>> entry_components(std::string_view path)
{
    if (path.starts_with('/'))
        return Error { "an absolute path" };
    std::vector<std::string> parts;
    std::size_t at = 0;
    // Runs up to and including the size, so that the part after the last slash is seen as well.
    // For "a/b" the parts start at 0 and 2, and at becomes 4, which ends the loop. For "a/" the
    // second part is empty and dropped.
    while (at <= path.size()) {
        auto end = std::min(path.find('/', at), path.size());
        auto part = path.substr(at, end - at);
        if (part == "..")
            return Error { "a \"..\" component" };
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        at = end + 1;
    }
    return parts;
}

std::optional<std::string> unsafe_type(archive_entry* entry)
{
    // A hard link is told by its link target and not by the file type, so the switch below would
    // not name it.
    if (archive_entry_hardlink(entry))
        return "a hard link";
    switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
        return std::nullopt;
    case AE_IFLNK:
        return "a symbolic link";
    case AE_IFCHR:
    case AE_IFBLK:
        return "a device";
    case AE_IFIFO:
        return "a pipe";
    case AE_IFSOCK:
        return "a socket";
    default:
        return "an entry of unknown type";
    }
}

// The caller passes errno as an argument, so it is read before the formatting here can change it.
// Names from an archive may be any bytes and are made valid UTF-8 for the message.
Error write_error(std::filesystem::path const& path, int error)
{
    return Error { fmt::format("Failed to write '{}': {}", utf8::replace_invalid(path.string()), std::strerror(error)) };
}

// Folders made so far, so that the files of one folder ask for it once.
using MadeFolders = std::unordered_set<std::string>;

Result<void> make_folders(std::filesystem::path const& path, MadeFolders& made)
{
    if (made.contains(path.native()))
        return {};
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error)
        return Error { fmt::format("Failed to write '{}': {}", utf8::replace_invalid(path.string()), error.message()) };
    // Recorded only after success.
    made.insert(path.native());
    return {};
}

}

Result<UnpackStats> unpack_archive(std::filesystem::path const& archive_file, ArchiveKind kind,
    std::filesystem::path const& destination, std::string const& top_folder, UnpackLimits limits)
{
    ArchiveReader reader(archive_read_new());
    if (!reader)
        return Error { "Failed to open archive: out of memory" };
    archive* a = reader.get();
    if (kind == ArchiveKind::TarGzip) {
        // Only the format that fits the kind is switched on, so a zip file renamed to ".tar.gz" is
        // not recognised.
        archive_read_support_filter_gzip(a);
        archive_read_support_format_tar(a);
    } else {
        // The seekable reader takes the entries from the central directory.
        archive_read_support_format_zip_seekable(a);
    }
    if (archive_read_open_filename(a, archive_file.c_str(), READ_BLOCK) != ARCHIVE_OK)
        return Error { fmt::format("Failed to open archive: {}", reader_error(a)) };

    UnpackStats stats;
    // Folders get their permissions last, so that one without write
    // permission for its owner can still be filled.
    std::vector<std::pair<std::filesystem::path, mode_t>> folder_modes;
    MadeFolders made;
    archive_entry* entry = nullptr;
    for (;;) {
        int status = archive_read_next_header(a, &entry);
        if (status == ARCHIVE_EOF)
            break;
        // libarchive's codes fall as the trouble grows. Warnings are let through, and anything
        // below them ends the unpacking.
        if (status < ARCHIVE_WARN)
            return Error { fmt::format("Failed to read archive: {}", reader_error(a)) };

        char const* raw_name = archive_entry_pathname(entry);
        auto unsafe = [&](std::string_view why) {
            return Error { fmt::format("Unsafe archive entry '{}': {}", utf8::replace_invalid(raw_name ? raw_name : ""), why) };
        };
        // Every header counts, even the root folder that is skipped below. With a limit of 20000,
        // the entry with number 20001 fails.
        if (++stats.entries > limits.max_entries)
            return Error { fmt::format("The archive holds more than {} entries", limits.max_entries) };
        if (auto why = unsafe_type(entry))
            return unsafe(*why);
        auto parts = entry_components(raw_name ? raw_name : "");
        if (!parts.ok())
            return unsafe(parts.error().message);
        bool is_folder = archive_entry_filetype(entry) == AE_IFDIR;
        // The archive's root folder, "./", holds nothing of its own.
        if (parts->empty() && is_folder)
            continue;
        // Refuses an entry without a name, one whose first component is another folder, and a file
        // that has the top folder's own name. With the top folder "srv", "./srv/a" passes, while
        // "other/a" and a file "srv" do not.
        if (parts->empty() || parts->front() != top_folder || (parts->size() == 1 && !is_folder))
            return unsafe(fmt::format("outside the folder \"{}/\"", top_folder));

        // The parts hold no slash and no "..", so each step goes one level further down and the
        // target cannot leave destination.
        std::filesystem::path target = destination;
        for (auto const& part : parts.value())
            target /= part;
        mode_t mode = archive_entry_perm(entry) & KEPT_PERMISSIONS;
        if (is_folder) {
            KESMOR_TRY(make_folders(target, made));
            // The folder keeps its default permissions for now; the archive's mode is applied
            // after the loop.
            folder_modes.emplace_back(target, mode);
            continue;
        }

        // A sparse file counts by its size, though its holes take no room.
        std::uint64_t before = stats.bytes;
        // An entry may come without a size. It then counts as 0 here, and only the blocks actually
        // read are held against the limit.
        std::uint64_t declared = archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry))) : 0;
        // Compares with what is left instead of adding, as a huge declared size could overflow the
        // sum. With a limit of 100 and 70 used, 30 are left and a declared 31 is refused.
        if (declared > limits.max_bytes - std::min(before, limits.max_bytes))
            return Error { fmt::format("The archive unpacks to more than {} bytes", limits.max_bytes) };

        // An archive need not list its folders, or may list them after their files, so the parent
        // is made here when needed.
        KESMOR_TRY(make_folders(target.parent_path(), made));
        // Nothing in destination is a link (none is ever made), and the name
        // itself is not followed either.
        Fd file(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.get() < 0)
            return write_error(target, errno);
        // The furthest position written so far, needed to notice a hole at the end of the file.
        la_int64_t end = 0;
        for (;;) {
            void const* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            // ARCHIVE_EOF here ends the data of this entry, not the archive.
            int read = archive_read_data_block(a, &block, &size, &offset);
            if (read == ARCHIVE_EOF)
                break;
            if (read < ARCHIVE_WARN)
                return Error { fmt::format("Failed to read archive: {}", reader_error(a)) };
            // Counted before writing, because the data may be longer than the header declared or
            // have no declared size.
            stats.bytes += size;
            if (stats.bytes > limits.max_bytes)
                return Error { fmt::format("The archive unpacks to more than {} bytes", limits.max_bytes) };
            auto const* bytes = static_cast<char const*>(block);
            while (size > 0) {
                // Writes at the block's own offset, so the gaps of a sparse file stay holes. After
                // a partial write the pointer, size and offset move together.
                ssize_t written = ::pwrite(file.get(), bytes, size, offset);
                if (written < 0 && errno == EINTR)
                    continue;
                if (written < 0)
                    return write_error(target, errno);
                bytes += written;
                size -= static_cast<size_t>(written);
                offset += written;
            }
            // offset now points just past the block.
            end = std::max(end, offset);
        }
        // A sparse file's last hole has no block of its own.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > end && ::ftruncate(file.get(), archive_entry_size(entry)) != 0)
            return write_error(target, errno);
        // Set through the descriptor once the data is in place. Unlike the mode given to open, it
        // is not reduced by the umask.
        if (::fchmod(file.get(), mode) != 0)
            return write_error(target, errno);
        // Closed by hand because the destructor would ignore the error.
        if (file.close() != 0)
            return write_error(target, errno);
        // Raises the total to the declared size when holes made the data shorter: 10 bytes of data
        // in a file of 1000 count as 1000. Without a declared size the counted bytes stand.
        stats.bytes = std::max(stats.bytes, before + declared);
    }

    // Deepest first, so a parent's mode never stops a child's change.
    std::sort(folder_modes.begin(), folder_modes.end(), [](auto const& x, auto const& y) { return x.first.native().size() > y.first.native().size(); });
    // A path inside a folder is longer than the folder's own, so order by length is enough:
    // "srv/a/b" is done before "srv/a". The other way round, a parent without search permission
    // would block the way to its children.
    for (auto const& [folder, mode] : folder_modes)
        if (::chmod(folder.c_str(), mode) != 0)
            return write_error(folder, errno);
    return stats;
}

}
