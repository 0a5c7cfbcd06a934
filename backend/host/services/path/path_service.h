#pragma once

#include "platform/result.h"

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kesmor::platform {
class KnownFolders;
class UserFolders;
}

namespace kesmor::host {

// The "path" service: the folders the program and the user have on this
// system (the XDG base and user directories), and path arithmetic on POSIX
// paths. Nothing is read from or made on the disk. Any thread.
class PathService {
public:
    // folders and user_folders are not owned and must outlive the service.
    PathService(platform::KnownFolders const& folders, platform::UserFolders const& user_folders,
        std::string identifier, std::filesystem::path executable);

    // The folder named directory, with path (if any) joined to it:
    //   home, data, localData, config, cache, temp,
    //   appData, appLocalData ($XDG_DATA_HOME/{identifier}), appConfig,
    //   appCache, appLog ({appData}/logs),
    //   desktop, document, download, picture, audio, video,
    //   executable (the program), resource (the program's folder).
    // Fails with "Unknown directory {directory}", or "The {directory} folder
    // is unknown on this system" when it cannot be determined.
    Result<std::string> resolve_directory(std::string_view directory, std::string_view path) const;

private:
    platform::KnownFolders const& m_folders;
    platform::UserFolders const& m_user_folders;
    std::string m_identifier;
    std::filesystem::path m_executable;
};

// Path arithmetic as on POSIX systems, with "/" as the one separator.
namespace paths {
// "." for the empty path; "a/./b/../c" -> "a/c"; a trailing "/" is kept.
std::string normalize(std::string_view path);
// The parts joined by "/" and normalized; an absolute part does not reset.
std::string join(std::vector<std::string> const& parts);
// The absolute path the parts lead to from the working folder, right to left
// up to the first absolute part; no trailing "/".
std::string resolve(std::vector<std::string> const& parts, std::string_view working_folder);
std::string dirname(std::string_view path);
// The last part; ext is cut from its end when it is a proper suffix.
std::string basename(std::string_view path, std::string_view ext = {});
// From the last "." of the last part ("" when there is none, or only a
// leading one).
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);
}

// Answers one command of the "path" service:
//   resolve_directory {directory, path?} -> text
//   resolve {paths}, join {paths}        -> text
//   normalize, dirname, extname {path}   -> text
//   basename {path, ext?}                -> text
//   is_absolute {path}                   -> boolean
Result<nlohmann::json> call_path_command(PathService const& service, std::string_view command, nlohmann::json const& args);

}
