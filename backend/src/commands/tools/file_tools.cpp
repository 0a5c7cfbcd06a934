#include "commands/tools/file_tools.h"

#include "commands/tools/folder_tools.h"
#include "commands/tools/native_tool_context.h"
#include "commands/tools/path_guard.h"
#include "commands/tools/tool_arguments.h"
#include "commands/tools/tool_errors.h"
#include "platform/base64.h"
#include "platform/utf8.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kesmor::tools {
namespace {

// A descriptor closed when the holder ends.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    FileDescriptor(FileDescriptor const&) = delete;
    FileDescriptor& operator=(FileDescriptor const&) = delete;
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    int get() const { return m_fd; }

    // Closes now, answering close's errno or 0.
    int close()
    {
        int fd = std::exchange(m_fd, -1);
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

Result<std::filesystem::path> guarded_path_arg(nlohmann::json const& args)
{
    auto path = text_arg(args, "path");
    if (!path)
        return Error { "Missing path" };
    return guard_tool_path(*path);
}

// The whole file; errors are errno values. O_NONBLOCK keeps a named pipe from
// holding the call until some writer appears; regular files ignore it.
Result<std::string> read_whole_file(std::filesystem::path const& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return read_file_error(system_message(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return read_file_error(system_message(errno));
    std::string content;
    if (S_ISREG(info.st_mode) && info.st_size > 0)
        content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return read_file_error(system_message(errno));
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

// A name for the temporary file beside the target that no other writer uses.
std::filesystem::path temporary_beside(std::filesystem::path const& target)
{
    static std::atomic<unsigned> counter { 0 };
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    auto name = fmt::format(".{}.{}-{:x}-{}.tmp", target.filename().native(), ::getpid(), stamp, counter++);
    return target.parent_path() / name;
}

// Writes content to a fresh temporary file, flushes it and renames it over
// target. Answers 0 or the errno of the step that failed, after removing the
// temporary file.
int replace_file(std::filesystem::path const& target, std::string_view content)
{
    if (target.empty())
        return ENOENT;
    struct stat existing {};
    bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        return EISDIR;
    // Renaming needs only the folder's permission: a file the user made
    // read-only must stay as it is, as it would with a write in place.
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return errno;

    std::filesystem::path temporary;
    int fd_number = -1;
    for (int attempt = 0; attempt < 16 && fd_number < 0; ++attempt) {
        temporary = temporary_beside(target);
        // 0666 lets the umask give a new file the mode that any other program
        // would give it.
        fd_number = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_number < 0 && errno != EEXIST)
            return errno;
    }
    if (fd_number < 0)
        return EEXIST;
    FileDescriptor fd(fd_number);

    auto fail = [&](int error) {
        fd.close();
        ::unlink(temporary.c_str());
        return error;
    };
    for (std::size_t done = 0; done < content.size();) {
        ssize_t wrote = ::write(fd.get(), content.data() + done, content.size() - done);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (exists && ::fchmod(fd.get(), existing.st_mode & 07777) != 0)
        return fail(errno);
    if (::fsync(fd.get()) != 0)
        return fail(errno);
    if (int error = fd.close(); error != 0) {
        ::unlink(temporary.c_str());
        return error;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return error;
    }
    return 0;
}

}

Result<nlohmann::json> list_directory(nlohmann::json const& args, NativeToolContext& context)
{
    auto given = text_arg(args, "path");
    if (!given)
        return Error { "Missing path" };
    // A folder word is checked as the folder it names: as a relative path it
    // would be resolved against whatever the working folder happens to be.
    std::string shown(*given);
    std::filesystem::path path;
    if (auto which = special_folder_of(*given)) {
        auto folder = context.user_folders.folder(*which).value_or(std::filesystem::path());
        shown = utf8::replace_invalid(folder.native());
        path = KESMOR_TRY(guard_tool_path(folder.native()));
    } else {
        path = KESMOR_TRY(guard_tool_path(*given));
    }

    std::error_code error;
    auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status))
        return Error { fmt::format("Path does not exist: {}", shown) };

    std::filesystem::directory_iterator entries(path, error);
    if (error)
        return Error { fmt::format("Failed to read directory: {}", error.message()) };
    auto listed = nlohmann::json::array();
    for (auto end = std::filesystem::directory_iterator(); entries != end; entries.increment(error)) {
        if (error)
            break;
        auto type = entries->symlink_status(error).type();
        if (error)
            continue;
        bool is_dir = type == std::filesystem::file_type::directory;
        bool is_file = !is_dir && type != std::filesystem::file_type::symlink;
        listed.push_back({
            { "is_dir", is_dir },
            { "is_file", is_file },
            { "name", utf8::replace_invalid(entries->path().filename().native()) },
        });
    }
    return nlohmann::json { { "entries", std::move(listed) } };
}

Result<nlohmann::json> read_file(nlohmann::json const& args, NativeToolContext&)
{
    auto path = KESMOR_TRY(guarded_path_arg(args));
    auto content = KESMOR_TRY(read_whole_file(path));
    if (!utf8::is_valid(content))
        return read_file_error("stream did not contain valid UTF-8");
    return nlohmann::json { { "content", std::move(content) } };
}

Result<nlohmann::json> read_file_base64(nlohmann::json const& args, NativeToolContext&)
{
    auto path = KESMOR_TRY(guarded_path_arg(args));
    auto content = KESMOR_TRY(read_whole_file(path));
    return nlohmann::json(base64::encode(content));
}

Result<nlohmann::json> write_file(nlohmann::json const& args, NativeToolContext&)
{
    auto path = KESMOR_TRY(guarded_path_arg(args));
    auto content = text_arg(args, "content");
    if (!content)
        return Error { "Missing content" };
    if (int error = replace_file(path, *content); error != 0)
        return write_file_error(system_message(error));
    return nlohmann::json { { "path", *text_arg(args, "path") }, { "success", true } };
}

}
