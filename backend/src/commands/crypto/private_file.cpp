#include "commands/crypto/private_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kesmor::crypto {
namespace {

Error system_error(int code)
{
    return Error { std::strerror(code) };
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
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Makes the folder's new entry durable too; without it a crash could lose
// the name even though the bytes reached the disk.
void sync_folder(std::filesystem::path const& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

}

Result<bool> write_private_file(std::filesystem::path const& file, std::string_view content, ExistingFile existing)
{
    auto folder = file.parent_path();
    if (folder.empty())
        folder = ".";
    std::string temporary = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
    // mkostemp creates the file with mode 0600.
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return system_error(errno);

    auto written = write_all(fd, content);
    if (written.ok() && ::fsync(fd) != 0)
        written = system_error(errno);
    if (::close(fd) != 0 && written.ok())
        written = system_error(errno);
    if (!written.ok()) {
        ::unlink(temporary.c_str());
        return written.release_error();
    }

    bool placed = true;
    if (existing == ExistingFile::Replace) {
        if (::rename(temporary.c_str(), file.c_str()) != 0) {
            int failure = errno;
            ::unlink(temporary.c_str());
            return system_error(failure);
        }
    } else {
        // link() fails when the name exists, which rename() would overwrite:
        // of two racing writers exactly one places its file.
        int linked = ::link(temporary.c_str(), file.c_str());
        int failure = errno;
        ::unlink(temporary.c_str());
        if (linked != 0 && failure != EEXIST)
            return system_error(failure);
        placed = linked == 0;
    }
    if (placed)
        sync_folder(folder);
    return placed;
}

}
