#pragma once

#include "commands/mcp/archive_name.h"
#include "platform/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace kesmor::mcp {

struct UnpackLimits {
    std::size_t max_entries = 20'000;
    std::uint64_t max_bytes = 1ull << 30;
};

struct UnpackStats {
    std::size_t entries = 0;
    std::uint64_t bytes = 0;
};

// Unpacks an archive of the kind into destination, an empty folder of the
// caller's own. Every entry must lie inside "<top_folder>/" (a leading "./"
// and the archive's root folder itself are allowed) and be a regular file or
// a folder: an absolute path, a ".." component, a symbolic or hard link, a
// device, a pipe or a socket fails the whole archive, as do more entries or
// more unpacked bytes than the limits allow. Files keep their permission
// bits without setuid, setgid and sticky; no owner is set. On failure
// destination holds whatever was written so far; the caller discards it.
//
// Errors name the step: "Failed to open archive: {}", "Failed to read
// archive: {}", "Unsafe archive entry '{}': {}", "The archive holds more than
// {} entries", "The archive unpacks to more than {} bytes", "Failed to write
// '{}': {}".
Result<UnpackStats> unpack_archive(std::filesystem::path const& archive, ArchiveKind kind,
    std::filesystem::path const& destination, std::string const& top_folder, UnpackLimits limits);

}
