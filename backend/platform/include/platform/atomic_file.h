#pragma once

#include "platform/result.h"

#include <filesystem>
#include <functional>
#include <string_view>

namespace kesmor::platform {

// The modes are narrowed by the process's umask, as for any new file.
struct AtomicWriteOptions {
    // Permissions of the new file; 0600 keeps it to its owner.
    unsigned file_mode = 0600;
    // Permissions of any folder that has to be made on the way.
    unsigned folder_mode = 0700;
    // Runs after the new contents are on disk and before they replace the
    // old file. Only tests set it, to stand in for a crash at that moment.
    std::function<void()> before_rename;
};

// Replaces the file at path with bytes so that, whatever happens, the path
// holds either the old contents or the new ones in full: the bytes go to a
// temporary file in the same folder, which is flushed to disk and then
// renamed over the old file; the folder is flushed last so the rename itself
// survives a power cut. Missing folders are made. On failure the old file is
// left as it was, the temporary file is removed, and the error reads
// "Failed to write {path}: {reason}". Any thread.
Result<void> write_file_atomically(
    std::filesystem::path const& path, std::string_view bytes, AtomicWriteOptions const& options = {});

}
