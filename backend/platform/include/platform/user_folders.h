#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kesmor::platform {

// The user's own folders, which the file tools offer by name.
enum class UserFolder {
    Home,
    Desktop,
    Documents,
    Downloads,
    Pictures,
    Music,
    Videos,
};

// Where each of the user's folders is on this system. A folder is nullopt only
// when the home folder itself is unknown; the folders are not tested for
// existence. Any thread.
class UserFolders {
public:
    virtual ~UserFolders() = default;

    virtual std::optional<std::filesystem::path> folder(UserFolder which) const = 0;
};

}
