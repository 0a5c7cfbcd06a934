#pragma once

#include "platform/result.h"
#include "platform/user_folders.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kesmor::tools {

struct NativeToolContext;

// The folder words that the file tools accept in place of a path.
struct SpecialFolderAlias {
    std::string_view word;
    platform::UserFolder folder;
};
inline constexpr std::array<SpecialFolderAlias, 7> SPECIAL_FOLDER_ALIASES = { {
    { "home", platform::UserFolder::Home },
    { "desktop", platform::UserFolder::Desktop },
    { "documents", platform::UserFolder::Documents },
    { "downloads", platform::UserFolder::Downloads },
    { "pictures", platform::UserFolder::Pictures },
    { "music", platform::UserFolder::Music },
    { "videos", platform::UserFolder::Videos },
} };

// The folder a word names, matched without regard to letter case.
std::optional<platform::UserFolder> special_folder_of(std::string_view word);

// The folder as text for a JSON answer (invalid UTF-8 replaced); empty when
// the home folder is unknown.
std::string user_folder_text(platform::UserFolders const& folders, platform::UserFolder which);

// get_special_folder: {"path": folder} for the word under the key "path".
// Errors: "Missing folder name", "HOME not found", "Unknown folder: {word}".
Result<nlohmann::json> get_special_folder(nlohmann::json const& args, NativeToolContext& context);

// get_user_folders: one key per folder word. Error: "HOME not found".
Result<nlohmann::json> get_user_folders(nlohmann::json const& args, NativeToolContext& context);

}
