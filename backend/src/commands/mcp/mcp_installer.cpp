/*
 * Installs a tool server's folder from a downloaded archive unless its program is already there.
 * The archive's name yields the server folder's name, and the lock on that name is held from the
 * check for the program to the end. The download and the unpacking happen in a staging folder
 * inside the MCP folder, so the final renames need not cross file systems. Only a staged folder
 * that holds the program is moved to the target. The staging folder's destructor then clears away
 * the archive, leftovers of a failure and a replaced old folder.
 */
#include "commands/mcp/mcp_installer.h"

#include "commands/mcp/archive_download.h"
#include "commands/mcp/archive_name.h"
#include "commands/mcp/archive_unpacker.h"
#include "commands/mcp/mcp_context.h"
#include "host/paths.h"
#include "platform/file_descriptor.h"
#include "platform/utf8.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace kesmor::mcp {
namespace {

using json = nlohmann::json;

// Linux paths are plain bytes and need not be UTF-8, which the JSON text requires, so such a path
// comes back with replacement characters.
std::string path_text(std::filesystem::path const& path)
{
    return utf8::replace_invalid(path.string());
}

// lstat does not follow links, so a symbolic link in the program's place does not count as
// installed or as a valid archive content.
bool is_plain_file(std::filesystem::path const& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A dangling symbolic link counts as there, because a rename would meet the link itself. A failing
// lstat reads as absent.
bool is_there(std::filesystem::path const& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0;
}

constexpr std::string_view STAGING_PREFIX = ".install-";
constexpr std::size_t STAGING_SUFFIX = 6;  // what mkdtemp fills in

// A fresh folder inside the MCP folder, removed with all it holds when the
// installation ends, whatever its outcome. It is held by an exclusive flock
// until then, so that one nobody holds is known to be left by a run that was
// killed.
class StagingFolder {
public:
    static Result<StagingFolder> create(std::filesystem::path const& parent)
    {
        // mkdtemp needs six trailing X and overwrites them in place, so the pattern is a mutable
        // string and holds the real path afterwards.
        std::string pattern = (parent / STAGING_PREFIX).string() + std::string(STAGING_SUFFIX, 'X');
        if (!::mkdtemp(pattern.data()))
            return Error { fmt::format("Failed to create the MCP folder: {}", std::strerror(errno)) };
        // The object owns the folder from here on, so its destructor removes it on a later exit.
        StagingFolder folder(pattern);
        // A file system without locks only loses that mark.
        folder.m_lock
            = platform::FileDescriptor(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.m_lock)
            (void)::flock(folder.m_lock.get(), LOCK_EX | LOCK_NB);
        return folder;
    }
    // An empty path means that nothing is owned. The source is emptied explicitly, because a
    // moved-from path has no guaranteed value and its destructor could otherwise delete the
    // folder.
    StagingFolder(StagingFolder&& other) noexcept
        : m_path(std::exchange(other.m_path, {}))
        , m_lock(std::move(other.m_lock))
    {
    }
    StagingFolder& operator=(StagingFolder&&) = delete;
    ~StagingFolder()
    {
        if (m_path.empty())
            return;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::filesystem::path const& path() const { return m_path; }

private:
    explicit StagingFolder(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }
    std::filesystem::path m_path;
    // Released after the folder has gone (declared last, ends last).
    platform::FileDescriptor m_lock;
};

// Puts staged at target in one step. An old target is exchanged with the new
// one (and leaves with the staging folder); where the file system cannot
// exchange, it is moved aside first.
Result<void> replace_folder(std::filesystem::path const& staged, std::filesystem::path const& target,
    std::filesystem::path const& aside)
{
    auto failure = [](int error) {
        return Error { fmt::format("Failed to install the server folder: {}", std::strerror(error)) };
    };
    if (!is_there(target))
        return ::rename(staged.c_str(), target.c_str()) == 0 ? Result<void> {} : failure(errno);
    // After the exchange the old folder lies at the staged path, inside the staging folder, and
    // there was no moment without a target.
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0)
        return {};
    // EINVAL and ENOSYS say that the exchange is not supported here; other errors are real
    // failures that the fallback should not hide.
    if (errno != EINVAL && errno != ENOSYS)
        return failure(errno);
    if (::rename(target.c_str(), aside.c_str()) != 0)
        return failure(errno);
    // The target is missing between these two renames, so a failure of the second puts the old
    // folder back.
    if (::rename(staged.c_str(), target.c_str()) != 0) {
        // Saved first, since the rename back may overwrite errno.
        int error = errno;
        (void)::rename(aside.c_str(), target.c_str());
        return failure(error);
    }
    return {};
}

}

// For example, ".install-aB3xY9" has 9 + 6 = 15 characters and matches. The character ranges are
// spelled out so that the answer does not depend on the locale.
bool is_staging_folder_name(std::string_view entry)
{
    if (entry.size() != STAGING_PREFIX.size() + STAGING_SUFFIX || !entry.starts_with(STAGING_PREFIX))
        return false;
    auto suffix = entry.substr(STAGING_PREFIX.size());
    return std::all_of(suffix.begin(), suffix.end(),
        [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

Result<std::filesystem::path> mcp_folder(McpContext const& context)
{
    return KESMOR_TRY(host::app_local_data_folder(context.folders, context.app_identifier)) / "mcp";
}

Result<json> install_mcp_binary(InstallMcpBinaryArgs const& args, McpContext& context)
{
    auto folder = KESMOR_TRY(mcp_folder(context));
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made)
        return Error { fmt::format("Failed to create the MCP folder: {}", made.message()) };

    auto name = KESMOR_TRY(read_archive_name(args.filename));
    auto server_folder = folder / name.folder_name;
    auto program = server_folder / MCP_SERVER_PROGRAM_NAME;

    // Taken before the check, so a caller that waited here finds the program the first one
    // installed. Declared before the staging folder, it is released after that folder has been
    // removed.
    auto held = context.install_locks.hold(name.folder_name);
    if (is_plain_file(program))
        return json(path_text(program));

    auto staging = KESMOR_TRY(StagingFolder::create(folder));
    auto archive = staging.path() / "archive";
    auto unpacked = staging.path() / "unpacked";
    auto const& limits = context.limits;
    KESMOR_TRY(download_archive(args.url, archive,
        { limits.max_download_bytes, limits.connect_timeout, limits.stall_timeout }));
    if (::mkdir(unpacked.c_str(), 0700) != 0)
        return Error { fmt::format("Failed to create the MCP folder: {}", std::strerror(errno)) };
    KESMOR_TRY(unpack_archive(archive, name.kind, unpacked, name.folder_name,
        { limits.max_archive_entries, limits.max_unpacked_bytes }));

    auto staged = unpacked / name.folder_name;
    // Checked before the target is touched, so an archive without the program cannot displace a
    // working folder.
    if (!is_plain_file(staged / MCP_SERVER_PROGRAM_NAME))
        return Error { fmt::format("The archive holds no {}/{}", name.folder_name, MCP_SERVER_PROGRAM_NAME) };
    KESMOR_TRY(replace_folder(staged, server_folder, staging.path() / "old"));
    return json(path_text(program));
}

Result<json> get_mcp_binary_path(McpContext const& context)
{
    return json(path_text(KESMOR_TRY(mcp_folder(context))));
}

}
