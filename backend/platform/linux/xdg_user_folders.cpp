/*
 * Finds the user's Desktop, Documents and similar folders from user-dirs.dirs in the config
 * folder. folder() picks the variable for the folder asked for, from_user_dirs_file() scans the
 * file for it, and quoted_value() and resolve_value() take a line apart and turn its value into a
 * path. When the file or a usable line is missing, a fixed English name under home is the answer.
 * Without a home folder there is no result at all.
 */
#include "xdg_user_folders.h"

#include "platform/known_folders.h"

#include <fstream>
#include <sstream>
#include <string>

namespace kesmor::platform {
namespace {

struct FolderNames {
    std::string_view variable;
    std::string_view fallback;
};

FolderNames names_of(UserFolder which)
{
    switch (which) {
    case UserFolder::Home:
        // Home has no variable of its own; folder() answers it before it gets here.
        break;
    case UserFolder::Desktop:
        return { "XDG_DESKTOP_DIR", "Desktop" };
    case UserFolder::Documents:
        return { "XDG_DOCUMENTS_DIR", "Documents" };
    case UserFolder::Downloads:
        return { "XDG_DOWNLOAD_DIR", "Downloads" };
    case UserFolder::Pictures:
        return { "XDG_PICTURES_DIR", "Pictures" };
    case UserFolder::Music:
        return { "XDG_MUSIC_DIR", "Music" };
    case UserFolder::Videos:
        return { "XDG_VIDEOS_DIR", "Videos" };
    }
    return {};
}

// The value of one line VARIABLE="value", with the backslash escapes that
// xdg-user-dirs-update writes undone; nullopt for any other line.
std::optional<std::string> quoted_value(std::string_view line, std::string_view variable)
{
    auto start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return std::nullopt;
    line.remove_prefix(start);
    if (!line.starts_with(variable))
        return std::nullopt;
    line.remove_prefix(variable.size());
    // The equals sign and quote must follow the name at once, which also rejects a longer variable
    // that merely begins with this one.
    if (!line.starts_with("=\""))
        return std::nullopt;
    line.remove_prefix(2);
    std::string value;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"')
            return value;
        // An escaped character is taken as it is, so \" adds a quote to the value instead of
        // ending it.
        if (c == '\\' && i + 1 < line.size())
            c = line[++i];
        value.push_back(c);
    }
    return std::nullopt;  // no closing quote
}

// The standard allows only "$HOME/..." and absolute paths; "$HOME" alone, or
// with a bare slash, is how a folder switched off is written, and means home.
std::optional<std::filesystem::path> resolve_value(std::string_view value, std::filesystem::path const& home)
{
    if (value.starts_with("$HOME")) {
        std::string_view rest = value.substr(5);
        if (rest.empty())
            return home;
        // Something like $HOMEWORK is another variable, not a folder under home.
        if (rest.front() != '/')
            return std::nullopt;
        auto name_start = rest.find_first_not_of('/');
        if (name_start == std::string_view::npos)
            return home;
        // The leading slashes have to go, since joining an absolute path would replace home:
        // $HOME//Music leaves Music and gives the folder under home.
        return home / rest.substr(name_start);
    }
    if (value.starts_with('/'))
        return std::filesystem::path(value);
    return std::nullopt;
}

std::optional<std::filesystem::path> from_user_dirs_file(std::filesystem::path const& file, std::string_view variable,
    std::filesystem::path const& home)
{
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    std::optional<std::filesystem::path> found;
    std::string line;
    // A later line wins, as when the shell sources the file.
    while (std::getline(in, line)) {
        // A later line that cannot be read or resolved does not undo an earlier good one.
        if (auto value = quoted_value(line, variable))
            if (auto path = resolve_value(*value, home))
                found = std::move(path);
    }
    return found;
}

}

std::optional<std::filesystem::path> XdgUserFolders::folder(UserFolder which) const
{
    auto home = m_known.home();
    if (!home)
        return std::nullopt;
    if (which == UserFolder::Home)
        return home;
    auto names = names_of(which);
    if (auto config = m_known.config_home())
        if (auto set = from_user_dirs_file(*config / "user-dirs.dirs", names.variable, *home))
            return set;
    return *home / names.fallback;
}

}
