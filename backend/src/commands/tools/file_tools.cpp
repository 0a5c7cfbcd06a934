#include "commands/tools/file_tools.h"

#include "commands/tools/folder_tools.h"
#include "commands/tools/native_tool_context.h"
#include "commands/tools/path_guard.h"
#include "commands/tools/tool_arguments.h"
#include "commands/tools/tool_errors.h"
#include "platform/atomic_file.h"
#include "platform/base64.h"
#include "platform/utf8.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
// holding the call until some writer appears; regular files ignore it. With a
// limit, a larger regular file is refused before any byte is read, and a
// stream stops being read once it has passed the limit.
Result<std::string> read_whole_file(std::filesystem::path const& path, std::optional<std::uint64_t> limit)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return read_file_error(system_message(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return read_file_error(system_message(errno));
    auto too_large = [&] { return read_file_error(fmt::format("the file is larger than {} bytes", *limit)); };
    if (limit && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > *limit)
        return too_large();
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
        if (limit && content.size() > *limit)
            return too_large();
    }
    return content;
}

// The optional "max_bytes" of a read.
std::optional<std::uint64_t> read_limit(nlohmann::json const& args)
{
    return parse_unsigned_arg(args, "max_bytes");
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
    auto content = KESMOR_TRY(read_whole_file(path, read_limit(args)));
    if (!utf8::is_valid(content))
        return read_file_error("stream did not contain valid UTF-8");
    return nlohmann::json { { "content", std::move(content) } };
}

Result<nlohmann::json> read_file_base64(nlohmann::json const& args, NativeToolContext&)
{
    auto path = KESMOR_TRY(guarded_path_arg(args));
    auto content = KESMOR_TRY(read_whole_file(path, read_limit(args)));
    return nlohmann::json(base64::encode(content));
}

Result<nlohmann::json> write_file(nlohmann::json const& args, NativeToolContext&)
{
    auto path = KESMOR_TRY(guarded_path_arg(args));
    auto content = text_arg(args, "content");
    if (!content)
        return Error { "Missing content" };
    // The empty path names nothing; using it fails as with any system call.
    if (path.empty())
        return write_file_error(system_message(ENOENT));
    // As a write in place would do: the file keeps its permissions, a
    // read-only one is refused, and a new one gets the mode that any other
    // program would give it (0666 narrowed by the umask).
    auto written = platform::write_atomically(path, *content,
        { .file_mode = 0666,
            .replaced_mode = platform::ReplacedMode::Inherit,
            .missing_folders = platform::MissingFolders::Fail,
            .folder_sync = platform::FolderSync::Skip });
    if (!written.ok())
        return write_file_error(written.error().message);
    return nlohmann::json { { "path", *text_arg(args, "path") }, { "success", true } };
}

}
