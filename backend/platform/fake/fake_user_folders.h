#pragma once

#include "platform/user_folders.h"

#include <map>

namespace kesmor::platform {

// User folders that a test sets directly; a folder left out is unknown.
class FakeUserFolders final : public UserFolders {
public:
    std::map<UserFolder, std::filesystem::path> folders;

    // Every folder under one home, with the English default names.
    static FakeUserFolders under(std::filesystem::path const& home)
    {
        FakeUserFolders fake;
        fake.folders = {
            { UserFolder::Home, home },
            { UserFolder::Desktop, home / "Desktop" },
            { UserFolder::Documents, home / "Documents" },
            { UserFolder::Downloads, home / "Downloads" },
            { UserFolder::Pictures, home / "Pictures" },
            { UserFolder::Music, home / "Music" },
            { UserFolder::Videos, home / "Videos" },
        };
        return fake;
    }

    std::optional<std::filesystem::path> folder(UserFolder which) const override
    {
        auto found = folders.find(which);
        if (found == folders.end())
            return std::nullopt;
        return found->second;
    }
};

}
