/*
 * Appends the identifier to the data folder that the known folders report, and answers an error
 * when they report none.
 */
#include "host/paths.h"

#include "platform/known_folders.h"

namespace kesmor::host {

Result<std::filesystem::path> app_local_data_folder(platform::KnownFolders const& folders, std::string_view identifier)
{
    auto data = folders.data_home();
    if (!data)
        return Error { "the user's data folder is unknown: neither XDG_DATA_HOME nor HOME is set" };
    return *data / std::string(identifier);
}

}
