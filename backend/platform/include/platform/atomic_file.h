#pragma once

#include "platform/result.h"

#include <filesystem>
#include <functional>
#include <string_view>

namespace kesmor::platform {

// What becomes of a file that is already at the path.
enum class ExistingFile {
    // The new file is renamed over it.
    Replace,
    // It wins, also against a writer racing in another thread or process, and
    // stays untouched: the new file is linked into place, which fails where
    // the name exists, so of two racing writers exactly one places its file.
    Keep,
};

// The permissions of a file that is replaced.
enum class ReplacedMode {
    // The new file has file_mode whatever the old one had.
    Ignore,
    // As a write in place would treat it: a file the process may not write is
    // refused, as the system refuses it ("Permission denied"), though renaming
    // needs only the folder's permission; and the new file takes over its
    // permission bits.
    Inherit,
};

enum class MissingFolders {
    // Made one level at a time with folder_mode.
    Make,
    // The write fails as the system reports it ("No such file or directory").
    Fail,
};

enum class FolderSync {
    // The folder is flushed after the rename, so the new name survives a power
    // cut too.
    Sync,
    Skip,
};

// The modes are narrowed by the process's umask, as for any new file.
struct AtomicWriteOptions {
    // Permissions of the new file; 0600 keeps it to its owner.
    unsigned file_mode = 0600;
    // Permissions of any folder that has to be made on the way.
    unsigned folder_mode = 0700;
    ExistingFile existing = ExistingFile::Replace;
    ReplacedMode replaced_mode = ReplacedMode::Ignore;
    MissingFolders missing_folders = MissingFolders::Make;
    FolderSync folder_sync = FolderSync::Sync;
    // Runs after the new contents are on disk and before they take the path.
    // Only tests set it, to stand in for a crash at that moment.
    std::function<void()> before_rename;
};

enum class AtomicWrite {
    Written,
    // ExistingFile::Keep found a file at the path, which is left as it was.
    KeptExisting,
};

// Writes bytes as the whole file at path so that, whatever happens, the path
// holds either the old contents or the new ones in full: the bytes go to a
// hidden temporary file in the same folder (".{file name}.XXXXXX"), which is
// flushed to disk and only then moves into place. The writer holds an
// exclusive flock on the temporary file while it writes, so that one nobody
// holds is known to be left by a writer that was killed. On failure any old file is left as it was and the
// temporary file is removed. The error is the reason alone: the system's
// description of the failing step ("Permission denied"), "{folder} is not a
// folder" or "the path names no file". Any thread.
Result<AtomicWrite> write_atomically(
    std::filesystem::path const& path, std::string_view bytes, AtomicWriteOptions const& options);

// True when entry, a name in the folder of the file file_name, is the name of
// one of its temporary files: "." + file_name + "." + six letters or digits.
bool is_temporary_file_name(std::string_view entry, std::string_view file_name);

// write_atomically with the error "Failed to write {path}: {reason}". With
// ExistingFile::Keep, a file found at the path counts as success.
Result<void> write_file_atomically(
    std::filesystem::path const& path, std::string_view bytes, AtomicWriteOptions const& options = {});

}
