/*
 * Finds the user's base folders from environment variables, with fixed places under the home
 * folder as fallback. The data, config and cache folders go through under_home(), which asks
 * home() only when their own variable is unset or not absolute. They are empty when neither source
 * helps, whereas temp() has an answer in every case. No folder is created or checked for
 * existence.
 */
#include "xdg_known_folders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace kesmor::platform {
namespace {

std::optional<std::filesystem::path> absolute_env(char const* name)
{
    char const* value = std::getenv(name);
    if (!value || value[0] != '/')
        return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> under_home(XdgKnownFolders const& folders, char const* variable, char const* fallback)
{
    if (auto set = absolute_env(variable))
        return set;
    if (auto home = folders.home())
        return *home / fallback;
    return std::nullopt;
}

}

std::optional<std::filesystem::path> XdgKnownFolders::home() const
{
    if (auto set = absolute_env("HOME"))
        return set;
    // No HOME in the environment: ask the password database.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit, hence the fixed size. The entry's strings
    // live in this buffer, so the path is copied out before it goes.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    // A user without an entry also yields 0, with found left null.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir
        && found->pw_dir[0] == '/')
        return std::filesystem::path(found->pw_dir);
    return std::nullopt;
}

std::optional<std::filesystem::path> XdgKnownFolders::data_home() const
{
    return under_home(*this, "XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> XdgKnownFolders::config_home() const
{
    return under_home(*this, "XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> XdgKnownFolders::cache_home() const
{
    return under_home(*this, "XDG_CACHE_HOME", ".cache");
}

std::filesystem::path XdgKnownFolders::temp() const
{
    if (auto set = absolute_env("TMPDIR"))
        return *set;
    return "/tmp";
}

}
