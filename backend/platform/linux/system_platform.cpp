#include "platform/system_platform.h"

#include "xdg_known_folders.h"

namespace kesmor::platform {

std::unique_ptr<KnownFolders> make_known_folders()
{
    return std::make_unique<XdgKnownFolders>();
}

}
