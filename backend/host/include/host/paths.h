#pragma once

#include "platform/result.h"

#include <filesystem>
#include <string_view>

namespace kesmor::platform {
class KnownFolders;
}

namespace kesmor::host {

// The application's local data folder: the user's data folder joined with the
// application identifier ($XDG_DATA_HOME/com.kesmor.desktop). It is not
// created here. An error when the user's data folder is unknown.
Result<std::filesystem::path> app_local_data_folder(platform::KnownFolders const& folders, std::string_view identifier);

}
