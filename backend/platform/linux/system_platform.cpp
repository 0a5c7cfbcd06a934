#include "platform/system_platform.h"

#include "machine_id_files.h"
#include "xdg_known_folders.h"

namespace kesmor::platform {

std::unique_ptr<KnownFolders> make_known_folders()
{
    return std::make_unique<XdgKnownFolders>();
}

std::unique_ptr<MachineId> make_machine_id()
{
    return std::make_unique<MachineIdFiles>();
}

}
