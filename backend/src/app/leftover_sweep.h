#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace kesmor::platform {
class KnownFolders;
}

namespace kesmor::app {

// What a leftover of a pattern is: the program leaves files of some patterns
// and folders of others, and an entry of the other kind is not its own.
enum class LeftoverKind {
    File,
    Folder,
};

// One folder of the program's own and the entries in it that a killed run may
// have left: those of the kind whose names is_leftover accepts, which are
// names of the program's own patterns only.
struct LeftoverFolder {
    std::filesystem::path folder;
    LeftoverKind kind;
    std::function<bool(std::string_view name)> is_leftover;
};

// The program's folders and patterns: the temporary files of the settings
// file and of the salt, beside them in the application's data folder; those
// of the identity file, beside it; and the tool-server installer's staging
// folders in the MCP folder. A folder that cannot be named is left out.
std::vector<LeftoverFolder> program_leftover_folders(
    platform::KnownFolders const& folders, std::string_view identifier);

// Removes from each folder (only at its top) its leftovers: a file, or a
// folder with everything in it, and each only when no writer holds its lock,
// which a run still under way does. A symbolic link is never followed: one
// named like a leftover stays, and so does what it points to; one inside a
// removed folder goes as the link it is. A folder that is missing or cannot
// be read is passed over, and what cannot be removed stays for the next
// sweep. Prints one line for each leftover removed; answers their paths.
// Start-up, before the first window.
std::vector<std::filesystem::path> sweep_leftovers(std::vector<LeftoverFolder> const& folders);

}
