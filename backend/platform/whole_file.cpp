/*
 * Reads a file into a string in blocks, with an optional size limit, and turns errno values into
 * text for the failures. The limit is tested against the reported size first and again while
 * reading.
 */
#include "platform/whole_file.h"

#include "platform/file_descriptor.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace kesmor::platform {

std::string system_error_text(int errno_value)
{
    char buffer[256];
    // The GNU strerror_r, which may answer a static text instead of the buffer.
    return strerror_r(errno_value, buffer, sizeof buffer);
}

Result<std::string> read_whole_file(std::filesystem::path const& path, std::optional<std::uint64_t> limit)
{
    // O_NONBLOCK keeps a named pipe from holding the call until some writer
    // appears; regular files ignore it.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return Error { system_error_text(errno) };
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return Error { system_error_text(errno) };
    auto too_large = [&] { return Error { fmt::format("the file is larger than {} bytes", *limit) }; };
    // Only a regular file's size is meaningful here; pipes and files that grow are caught by the
    // check in the loop.
    if (limit && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > *limit)
        return too_large();
    std::string content;
    if (S_ISREG(info.st_mode) && info.st_size > 0)
        content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            // A signal interrupted the read before any data arrived, so it is simply repeated.
            if (errno == EINTR)
                continue;
            return Error { system_error_text(errno) };
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
        // A file of exactly the limit passes: with a limit of 10, 10 bytes are returned and 11
        // fail.
        if (limit && content.size() > *limit)
            return too_large();
    }
    return content;
}

}
