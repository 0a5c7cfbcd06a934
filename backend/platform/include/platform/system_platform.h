#pragma once

#include <memory>

namespace kesmor::platform {

class KnownFolders;
class MachineId;

// Builds the forms of the platform interfaces for the system the program runs
// on. Start-up calls these; unit tests build fakes instead.
std::unique_ptr<KnownFolders> make_known_folders();
std::unique_ptr<MachineId> make_machine_id();

}
