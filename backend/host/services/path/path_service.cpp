/*
 * Answers path questions from the pages. call_path_command checks the arguments and hands them
 * either to PathService, which maps a folder name to a folder of the system, or to the functions
 * in paths, which work on text alone. join, resolve and resolve_directory all end in normalize, so
 * a change there shows in their results as well. A folder that cannot be found becomes an error
 * rather than an empty path.
 */
#include "services/path/path_service.h"

#include "services/service_arguments.h"

#include "platform/known_folders.h"
#include "platform/user_folders.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

namespace kesmor::host {
namespace {

using nlohmann::json;

// Returns a view into the argument, so the text behind it must outlive the result. The size check
// keeps the root: "//" becomes "/", not an empty path.
std::string_view without_trailing_slashes(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

std::optional<platform::UserFolder> user_folder(std::string_view directory)
{
    using platform::UserFolder;
    if (directory == "desktop")
        return UserFolder::Desktop;
    if (directory == "document")
        return UserFolder::Documents;
    if (directory == "download")
        return UserFolder::Downloads;
    if (directory == "picture")
        return UserFolder::Pictures;
    if (directory == "audio")
        return UserFolder::Music;
    if (directory == "video")
        return UserFolder::Videos;
    return std::nullopt;
}

}

namespace paths {

// Looks only at the text, so links are not followed: "a/../b" gives "b" even where a is a link to
// somewhere else.
std::string normalize(std::string_view path)
{
    if (path.empty())
        return ".";
    auto normal = std::filesystem::path(path).lexically_normal().string();
    if (normal.empty())
        return ".";
    // "a/b/.." normalizes to "a/": the slash stays only where the path had it.
    if (!path.ends_with('/'))
        normal = std::string(without_trailing_slashes(normal));
    return normal;
}

std::string join(std::vector<std::string> const& parts)
{
    std::string joined;
    for (auto const& part : parts) {
        if (part.empty())
            continue;
        // No slash goes before the first part, as it would make a relative path absolute. {"/a",
        // "/b"} becomes "/a//b" here and "/a/b" once normalized.
        if (!joined.empty())
            joined.push_back('/');
        joined += part;
    }
    return normalize(joined);
}

std::string resolve(std::vector<std::string> const& parts, std::string_view working_folder)
{
    std::string resolved(working_folder);
    for (auto const& part : parts) {
        if (part.empty())
            continue;
        // An absolute part throws away what was built so far. From "/w", the parts "a", "/b", "c"
        // give "/w/a", then "/b", then "/b/c".
        resolved = is_absolute(part) ? part : resolved + "/" + part;
    }
    return std::string(without_trailing_slashes(normalize(resolved)));
}

std::string dirname(std::string_view path)
{
    // Trimmed first so that "/a/b/" counts b as the last part; the second trim below handles
    // doubled slashes, as "/a//b" is cut to "/a/" and then to "/a".
    path = without_trailing_slashes(path);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    if (slash == 0)
        return "/";
    return std::string(without_trailing_slashes(path.substr(0, slash)));
}

std::string basename(std::string_view path, std::string_view ext)
{
    path = without_trailing_slashes(path);
    if (path == "/")
        return "";
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The size comparison leaves a name that equals ext whole: "a.txt" with ".txt" gives "a", but
    // ".txt" stays ".txt".
    if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext))
        name.remove_suffix(ext.size());
    return std::string(name);
}

std::string extname(std::string_view path)
{
    auto name = basename(path);
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return "";
    return name.substr(dot);
}

bool is_absolute(std::string_view path)
{
    return path.starts_with('/');
}

}

PathService::PathService(platform::KnownFolders const& folders, platform::UserFolders const& user_folders,
    std::string identifier, std::filesystem::path executable)
    : m_folders(folders)
    , m_user_folders(user_folders)
    , m_identifier(std::move(identifier))
    , m_executable(std::move(executable))
{
}

Result<std::string> PathService::resolve_directory(std::string_view directory, std::string_view path) const
{
    std::optional<std::filesystem::path> folder;
    // Kept apart from folder, so that an unlisted name and a listed folder the system cannot
    // supply get different errors.
    bool known = true;
    if (directory == "home")
        folder = m_folders.home();
    else if (directory == "data" || directory == "localData")
        folder = m_folders.data_home();
    else if (directory == "config")
        folder = m_folders.config_home();
    else if (directory == "cache")
        folder = m_folders.cache_home();
    else if (directory == "temp")
        folder = m_folders.temp();
    else if (directory == "appData" || directory == "appLocalData" || directory == "appLog") {
        // Without a data folder, folder stays empty and the check after the chain reports it. With
        // /d and the identifier app, appLog gives /d/app/logs.
        if (auto data = m_folders.data_home())
            folder = directory == "appLog" ? *data / m_identifier / "logs" : *data / m_identifier;
    } else if (directory == "appConfig") {
        if (auto config = m_folders.config_home())
            folder = *config / m_identifier;
    } else if (directory == "appCache") {
        if (auto cache = m_folders.cache_home())
            folder = *cache / m_identifier;
    } else if (auto user = user_folder(directory))
        folder = m_user_folders.folder(*user);
    else if (directory == "executable")
        folder = m_executable;
    else if (directory == "resource")
        folder = m_executable.parent_path();
    else
        known = false;
    if (!known)
        return Error { fmt::format("Unknown directory {}", directory) };
    if (!folder || folder->empty())
        return Error { fmt::format("The {} folder is unknown on this system", directory) };
    if (path.empty())
        return paths::normalize(folder->string());
    // join does not restart at an absolute path, so "/x" lands below the folder.
    return paths::join({ folder->string(), std::string(path) });
}

Result<json> call_path_command(PathService const& service, std::string_view command, json const& args)
{
    if (command == "resolve_directory") {
        auto directory = KESMOR_TRY(arguments::required_string(args, command, "directory"));
        auto path = KESMOR_TRY(arguments::optional_string(args, command, "path")).value_or("");
        return json(KESMOR_TRY(service.resolve_directory(directory, path)));
    }
    if (command == "resolve" || command == "join") {
        auto parts = KESMOR_TRY(arguments::required_strings(args, command, "paths"));
        if (command == "join")
            return json(paths::join(parts));
        // Read only for resolve, so join works without a working folder. The error code form
        // reports a failure instead of throwing.
        std::error_code error;
        auto working = std::filesystem::current_path(error);
        if (error)
            return Error { fmt::format("The working folder is unknown: {}", error.message()) };
        return json(paths::resolve(parts, working.string()));
    }
    static constexpr std::string_view ON_PATH[] = { "normalize", "dirname", "extname", "basename", "is_absolute" };
    // Names are checked before the path argument, so an unknown command is reported as such and
    // not as a missing path.
    if (std::find(std::begin(ON_PATH), std::end(ON_PATH), command) == std::end(ON_PATH))
        return Error { arguments::command_not_found("path", command) };
    auto path = KESMOR_TRY(arguments::required_string(args, command, "path"));
    if (command == "normalize")
        return json(paths::normalize(path));
    if (command == "dirname")
        return json(paths::dirname(path));
    if (command == "extname")
        return json(paths::extname(path));
    if (command == "basename")
        return json(paths::basename(path, KESMOR_TRY(arguments::optional_string(args, command, "ext")).value_or("")));
    // Only is_absolute is left here: a name added to ON_PATH without its own branch would get this
    // answer.
    return json(paths::is_absolute(path));
}

}
