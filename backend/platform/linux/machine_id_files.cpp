/*
 * Identifies the machine by the first candidate file that yields a usable id, and separately by
 * its host name. machine_id reads the files anew on each call and keeps nothing between calls.
 * Every file that fails adds its reason to one message, which is returned only when no candidate
 * succeeds.
 */
#include "machine_id_files.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kesmor::platform {
namespace {

// A machine id is 32 hexadecimal digits; anything much longer is not one.
constexpr std::size_t MAX_ID_BYTES = 4096;
constexpr std::string_view WHITE_SPACE = " \t\n\r\v\f";

// The result is a view into the argument, which must outlive it. For " ab12\n" first is 1 and last
// is 4, so four characters remain.
std::string_view trimmed(std::string_view text)
{
    auto first = text.find_first_not_of(WHITE_SPACE);
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(WHITE_SPACE);
    return text.substr(first, last - first + 1);
}

// At most MAX_ID_BYTES of the file's start.
Result<std::string> read_small_file(std::filesystem::path const& file)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Error { std::strerror(errno) };
    std::string content(MAX_ID_BYTES, '\0');
    std::size_t filled = 0;
    int failure = 0;
    // read may return less than was asked, so it is repeated until the buffer is full or the file
    // ends. An interrupted call is simply tried again.
    while (filled < content.size()) {
        ssize_t got = ::read(fd, content.data() + filled, content.size() - filled);
        if (got > 0)
            filled += static_cast<std::size_t>(got);
        else if (got == 0)
            break;
        else if (errno != EINTR) {
            // Kept aside because close may overwrite errno.
            failure = errno;
            break;
        }
    }
    ::close(fd);
    if (failure != 0)
        return Error { std::strerror(failure) };
    content.resize(filled);
    return content;
}

}

MachineIdFiles::MachineIdFiles()
    : MachineIdFiles({ "/etc/machine-id", "/var/lib/dbus/machine-id" })
{
}

MachineIdFiles::MachineIdFiles(std::vector<std::filesystem::path> candidates)
    : m_candidates(std::move(candidates))
{
}

Result<std::string> MachineIdFiles::machine_id() const
{
    std::string failures;
    for (auto const& file : m_candidates) {
        auto content = read_small_file(file);
        std::string reason;
        if (content.ok()) {
            // id points into content, so it is copied into a string on return.
            auto id = trimmed(content.value());
            // systemd writes "uninitialized" while the first boot has not yet
            // committed an id; that text would change under us.
            if (!id.empty() && id != "uninitialized")
                return std::string(id);
            reason = "no machine id in the file";
        } else {
            reason = content.error().message;
        }
        if (!failures.empty())
            failures += "; ";
        // Two failures read like "/a: No such file or directory; /b: no machine id in the file".
        failures += file.string() + ": " + reason;
    }
    // Each failed file adds text, so this is empty only when there were no candidates.
    if (failures.empty())
        failures = "no machine id file";
    return Error { std::move(failures) };
}

std::optional<std::string> MachineIdFiles::host_name() const
{
    char name[HOST_NAME_MAX + 1] {};
    // The last byte is held back and stays zero, so the name is terminated even if gethostname
    // fills all it was given.
    if (::gethostname(name, sizeof name - 1) != 0)
        return std::nullopt;
    return std::string(name);
}

}
