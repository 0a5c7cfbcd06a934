#pragma once

#include <memory>

namespace kesmor::platform {

class KnownFolders;
class UserFolders;

// Builds the forms of the platform interfaces for the system the program runs
// on. Start-up calls these; unit tests build fakes instead.
std::unique_ptr<KnownFolders> make_known_folders();

// The user's folders, found through the known folders, which must outlive the
// result.
std::unique_ptr<UserFolders> make_user_folders(KnownFolders const& known);

}
