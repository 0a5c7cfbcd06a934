#include "app/leftover_sweep.h"

#include "commands/crypto/salt_file.h"
#include "commands/mcp/mcp_installer.h"
#include "host/paths.h"
#include "identity/agent_identity.h"
#include "platform/atomic_file.h"
#include "platform/console.h"
#include "platform/file_descriptor.h"
#include "platform/known_folders.h"

#include <fmt/format.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace kesmor::app {
namespace {

// The settings file the pages keep their settings in, in the data folder.
constexpr std::string_view SETTINGS_FILE = "quilm-secure.dat";

// Deeper trees are left for what they hold below: each level holds a
// descriptor while it is emptied.
constexpr int MAX_TREE_DEPTH = 256;

// The names in the folder of fd, without "." and "..". Read whole before any
// is removed, so that the removals do not disturb the reading.
std::vector<std::string> entry_names(int fd)
{
    std::vector<std::string> names;
    int copy = ::dup(fd);
    if (copy < 0)
        return names;
    DIR* folder = ::fdopendir(copy);
    if (!folder) {
        ::close(copy);
        return names;
    }
    ::rewinddir(folder);
    while (dirent* entry = ::readdir(folder)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(folder);
    return names;
}

// Removes everything in the folder of fd, through descriptors only: no path
// is resolved again, so no link can lead the removal elsewhere.
void empty_folder(int fd, int depth)
{
    // A folder unpacked read-only could not be emptied otherwise.
    struct stat info { };
    if (::fstat(fd, &info) == 0 && (info.st_mode & S_IRWXU) != S_IRWXU)
        (void)::fchmod(fd, info.st_mode | S_IRWXU);
    for (auto const& name : entry_names(fd)) {
        struct stat entry { };
        if (::fstatat(fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(entry.st_mode)) {
            (void)::unlinkat(fd, name.c_str(), 0);
            continue;
        }
        if (depth >= MAX_TREE_DEPTH)
            continue;
        platform::FileDescriptor child(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child)
            empty_folder(child.get(), depth + 1);
        (void)::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    }
}

bool same_entry(struct stat const& a, struct stat const& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the leftover name of the folder of fd; false when it is no
// leftover after all (a link, another kind) or a writer holds it.
bool remove_leftover(int folder, std::string const& name, LeftoverKind kind)
{
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (kind == LeftoverKind::Folder ? O_DIRECTORY : 0);
    platform::FileDescriptor entry(::openat(folder, name.c_str(), flags));
    if (!entry)
        return false;
    struct stat held { };
    if (::fstat(entry.get(), &held) != 0)
        return false;
    if (kind == LeftoverKind::File ? !S_ISREG(held.st_mode) : !S_ISDIR(held.st_mode))
        return false;
    // Granted only when no writer holds it; kept until the entry is gone.
    if (::flock(entry.get(), LOCK_EX | LOCK_NB) != 0)
        return false;
    if (kind == LeftoverKind::Folder)
        empty_folder(entry.get(), 1);
    // The name must still be the entry that was locked.
    struct stat named { };
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_entry(named, held))
        return false;
    return ::unlinkat(folder, name.c_str(), kind == LeftoverKind::Folder ? AT_REMOVEDIR : 0) == 0;
}

std::function<bool(std::string_view)> temporary_files_of(std::vector<std::string> files)
{
    return [files = std::move(files)](std::string_view name) {
        for (auto const& file : files)
            if (platform::is_temporary_file_name(name, file))
                return true;
        return false;
    };
}

}

std::vector<LeftoverFolder> program_leftover_folders(
    platform::KnownFolders const& folders, std::string_view identifier)
{
    std::vector<LeftoverFolder> found;
    if (auto data = host::app_local_data_folder(folders, identifier); data.ok()) {
        auto salt = crypto::salt_file_path(folders).filename().string();
        found.push_back({ data.value(), LeftoverKind::File, temporary_files_of({ std::string(SETTINGS_FILE), salt }) });
        found.push_back({ data.value() / "mcp", LeftoverKind::Folder, mcp::is_staging_folder_name });
    }
    if (auto home = folders.home()) {
        auto identity = identity::identity_file_path(*home);
        found.push_back(
            { identity.parent_path(), LeftoverKind::File, temporary_files_of({ identity.filename().string() }) });
    }
    return found;
}

std::vector<std::filesystem::path> sweep_leftovers(std::vector<LeftoverFolder> const& folders)
{
    std::vector<std::filesystem::path> removed;
    for (auto const& [path, kind, is_leftover] : folders) {
        platform::FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder)
            continue;
        for (auto const& name : entry_names(folder.get())) {
            if (!is_leftover(name) || !remove_leftover(folder.get(), name, kind))
                continue;
            removed.push_back(path / name);
            console::line("MAIN", fmt::format("removed {}, left by a run that was stopped", (path / name).string()));
        }
    }
    return removed;
}

}
