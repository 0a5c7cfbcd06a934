#pragma once

#include "platform/user_folders.h"

namespace kesmor::platform {

class KnownFolders;

// The user directories of the freedesktop standard: the XDG_*_DIR lines of
// "user-dirs.dirs" in the configuration folder, read at each call so that a
// change made by the desktop shows at once. A folder the file does not name
// is the English default under home (~/Desktop, ~/Documents, ...). Borrows the
// known folders, which must outlive it. Any thread.
class XdgUserFolders final : public UserFolders {
public:
    explicit XdgUserFolders(KnownFolders const& known)
        : m_known(known)
    {
    }

    std::optional<std::filesystem::path> folder(UserFolder which) const override;

private:
    KnownFolders const& m_known;
};

}
