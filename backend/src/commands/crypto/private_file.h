#pragma once

#include "platform/result.h"

#include <filesystem>
#include <string_view>

namespace kesmor::crypto {

enum class ExistingFile {
    Replace,
    Keep,
};

// Writes content as the whole file, readable and writable by the owner only.
// The bytes go to a temporary file in the same folder, are flushed to disk and
// only then move into place, so a reader finds the old file or the new one,
// never a part of either, and a failure leaves no partial file behind.
//
// With ExistingFile::Keep a file that is already there wins, also against a
// writer racing in another thread or process: the result is false and that
// file is untouched. Otherwise the result is true. The folder must exist. The
// error is the system's description of the failing step.
Result<bool> write_private_file(std::filesystem::path const& file, std::string_view content, ExistingFile existing);

}
