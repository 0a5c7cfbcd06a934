#pragma once

#include <memory>

namespace kesmor::platform {

class KnownFolders;

// Builds the forms of the platform interfaces for the system the program runs
// on. Start-up calls these; unit tests build fakes instead.
std::unique_ptr<KnownFolders> make_known_folders();

}
