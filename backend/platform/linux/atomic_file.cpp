#include "platform/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kesmor::platform {
namespace {

Error failure(std::filesystem::path const& path, std::string_view reason)
{
    return Error { fmt::format("Failed to write {}: {}", path.string(), reason) };
}

Error failure_from_errno(std::filesystem::path const& path, int error)
{
    return failure(path, std::strerror(error));
}

// Makes every missing folder of path with mode, one level at a time, so that
// the mode applies to each new folder (std::filesystem cannot pass one).
Result<void> make_folders(std::filesystem::path const& folder, unsigned mode, std::filesystem::path const& target)
{
    if (folder.empty())
        return {};
    struct stat info { };
    if (::stat(folder.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode))
            return failure(target, fmt::format("{} is not a folder", folder.string()));
        return {};
    }
    if (errno != ENOENT)
        return failure_from_errno(target, errno);
    KESMOR_TRY(make_folders(folder.parent_path(), mode, target));
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST)
        return failure_from_errno(target, errno);
    return {};
}

Result<void> write_all(int fd, std::string_view bytes, std::filesystem::path const& target)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return failure_from_errno(target, errno);
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

// Owns the temporary file until it has been renamed into place.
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
        if (m_created && !m_renamed)
            ::unlink(m_name.c_str());
    }

    // Creates the file under a fresh name with mode, which the umask narrows
    // as for any new file.
    int open(unsigned mode)
    {
        std::random_device random;
        constexpr std::string_view LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        for (int attempt = 0; attempt < 100; ++attempt) {
            for (auto i = m_name.size() - 6; i < m_name.size(); ++i)
                m_name[i] = LETTERS[random() % LETTERS.size()];
            m_fd = ::open(m_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
            m_created = m_fd >= 0;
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
    void renamed() { m_renamed = true; }

private:
    std::string m_name;
    int m_fd = -1;
    bool m_created = false;
    bool m_renamed = false;
};

}

Result<void> write_file_atomically(
    std::filesystem::path const& path, std::string_view bytes, AtomicWriteOptions const& options)
{
    if (path.filename().empty())
        return failure(path, "the path names no file");
    auto folder = path.parent_path();
    KESMOR_TRY(make_folders(folder, options.folder_mode, path));

    // The temporary file sits beside the target so that the rename never
    // crosses file systems, and starts hidden so that nothing mistakes it for
    // the real file.
    auto pattern = folder / ("." + path.filename().string() + ".XXXXXX");
    TemporaryFile temporary(pattern.string());
    if (temporary.open(options.file_mode) < 0)
        return failure_from_errno(path, errno);
    KESMOR_TRY(write_all(temporary.fd(), bytes, path));
    if (::fsync(temporary.fd()) != 0)
        return failure_from_errno(path, errno);
    if (temporary.close() != 0)
        return failure_from_errno(path, errno);

    if (options.before_rename)
        options.before_rename();

    if (::rename(temporary.name(), path.c_str()) != 0)
        return failure_from_errno(path, errno);
    temporary.renamed();

    int folder_fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) {
        // The new contents are in place; a folder that cannot be flushed only
        // weakens the guarantee against a power cut, so it is not an error.
        ::fsync(folder_fd);
        ::close(folder_fd);
    }
    return {};
}

}
