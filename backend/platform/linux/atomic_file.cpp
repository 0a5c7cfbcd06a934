#include "platform/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kesmor::platform {
namespace {

// The temporary file's name ends with this many of these letters.
constexpr std::size_t TEMPORARY_SUFFIX = 6;
constexpr std::string_view TEMPORARY_LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

Error system_error(int error)
{
    return Error { std::strerror(error) };
}

// Makes every missing folder of path with mode, one level at a time, so that
// the mode applies to each new folder (std::filesystem cannot pass one).
Result<void> make_folders(std::filesystem::path const& folder, unsigned mode)
{
    if (folder.empty())
        return {};
    struct stat info { };
    if (::stat(folder.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode))
            return Error { fmt::format("{} is not a folder", folder.string()) };
        return {};
    }
    if (errno != ENOENT)
        return system_error(errno);
    KESMOR_TRY(make_folders(folder.parent_path(), mode));
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST)
        return system_error(errno);
    return {};
}

Result<void> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return system_error(errno);
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

// Makes the folder's changed entries durable too; without it a crash could
// lose the new name even though the bytes reached the disk. A folder that
// cannot be flushed only weakens that guarantee, so it is not an error.
void sync_folder(std::filesystem::path const& folder)
{
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Owns the temporary file until it has taken the path.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string name)
        : m_name(std::move(name))
    {
    }
    TemporaryFile(TemporaryFile const&) = delete;
    TemporaryFile& operator=(TemporaryFile const&) = delete;
    ~TemporaryFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        remove();
        if (m_lock >= 0)
            ::close(m_lock);
    }

    // Creates the file under a fresh name with mode, which the umask narrows
    // as for any new file.
    int open(unsigned mode)
    {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            for (auto i = m_name.size() - TEMPORARY_SUFFIX; i < m_name.size(); ++i)
                m_name[i] = TEMPORARY_LETTERS[random() % TEMPORARY_LETTERS.size()];
            m_fd = ::open(m_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
            m_created = m_fd >= 0;
            // Nobody else has the new file yet, so the lock is granted at
            // once; a file system without locks only loses that mark. It is
            // held through a descriptor of its own, which outlives the
            // writing one until the name has gone.
            if (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
                m_lock = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
            if (m_fd >= 0 || errno != EEXIST)
                return m_fd;
        }
        return m_fd;
    }
    int fd() const { return m_fd; }
    char const* name() const { return m_name.c_str(); }

    int close()
    {
        int status = ::close(m_fd);
        m_fd = -1;
        return status;
    }

    // Called once the name has been renamed away: nothing is left to remove.
    void renamed() { m_created = false; }

    // Removes the temporary name now (a link made from it stays).
    void remove()
    {
        if (m_created)
            ::unlink(m_name.c_str());
        m_created = false;
    }

private:
    std::string m_name;
    int m_fd = -1;
    int m_lock = -1;
    bool m_created = false;
};

}

Result<AtomicWrite> write_atomically(
    std::filesystem::path const& path, std::string_view bytes, AtomicWriteOptions const& options)
{
    struct stat replaced { };
    bool inherit = false;
    if (options.existing == ExistingFile::Replace && options.replaced_mode == ReplacedMode::Inherit
        && ::stat(path.c_str(), &replaced) == 0) {
        // Checked first, so that nothing is written that could not take the
        // path; the rename alone would also refuse a folder.
        if (S_ISDIR(replaced.st_mode))
            return system_error(EISDIR);
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
            return system_error(errno);
        inherit = true;
    }

    if (path.filename().empty())
        return Error { "the path names no file" };
    auto folder = path.parent_path();
    if (options.missing_folders == MissingFolders::Make)
        KESMOR_TRY(make_folders(folder, options.folder_mode));

    // The temporary file sits beside the target so that the rename never
    // crosses file systems, and starts hidden so that nothing mistakes it for
    // the real file.
    auto pattern = folder / ("." + path.filename().string() + "." + std::string(TEMPORARY_SUFFIX, 'X'));
    TemporaryFile temporary(pattern.string());
    if (temporary.open(options.file_mode) < 0)
        return system_error(errno);
    KESMOR_TRY(write_all(temporary.fd(), bytes));
    if (inherit && ::fchmod(temporary.fd(), replaced.st_mode & 07777) != 0)
        return system_error(errno);
    if (::fsync(temporary.fd()) != 0)
        return system_error(errno);
    if (temporary.close() != 0)
        return system_error(errno);

    if (options.before_rename)
        options.before_rename();

    if (options.existing == ExistingFile::Replace) {
        if (::rename(temporary.name(), path.c_str()) != 0)
            return system_error(errno);
        temporary.renamed();
    } else {
        // link() fails where the name exists, which rename() would overwrite.
        int linked = ::link(temporary.name(), path.c_str());
        int failure = errno;
        // Before the folder is flushed, so that no stray name survives a crash.
        temporary.remove();
        if (linked != 0 && failure == EEXIST)
            return AtomicWrite::KeptExisting;
        if (linked != 0)
            return system_error(failure);
    }

    if (options.folder_sync == FolderSync::Sync)
        sync_folder(folder);
    return AtomicWrite::Written;
}

bool is_temporary_file_name(std::string_view entry, std::string_view file_name)
{
    if (entry.size() != file_name.size() + 2 + TEMPORARY_SUFFIX || !entry.starts_with('.'))
        return false;
    entry.remove_prefix(1);
    if (!entry.starts_with(file_name) || entry[file_name.size()] != '.')
        return false;
    auto suffix = entry.substr(file_name.size() + 1);
    return suffix.find_first_not_of(TEMPORARY_LETTERS) == std::string_view::npos;
}

Result<void> write_file_atomically(
    std::filesystem::path const& path, std::string_view bytes, AtomicWriteOptions const& options)
{
    auto written = write_atomically(path, bytes, options);
    if (!written.ok())
        return Error { fmt::format("Failed to write {}: {}", path.string(), written.error().message) };
    return {};
}

}
