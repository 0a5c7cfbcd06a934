#include "platform/system_platform.h"

#include "xdg_known_folders.h"
#include "xdg_user_folders.h"

namespace kesmor::platform {

std::unique_ptr<KnownFolders> make_known_folders()
{
    return std::make_unique<XdgKnownFolders>();
}

std::unique_ptr<UserFolders> make_user_folders(KnownFolders const& known)
{
    return std::make_unique<XdgUserFolders>(known);
}

}
