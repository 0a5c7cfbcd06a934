#pragma once

#include "commands/crypto/value_cipher.h"
#include "platform/result.h"

#include <filesystem>

namespace kesmor::platform {
class KnownFolders;
}

namespace kesmor::crypto {

// The application's data folder, "<data home>/com.kesmor.desktop", or the
// working folder when the data home is unknown.
std::filesystem::path app_data_folder(platform::KnownFolders const& folders);

// "store-salt.bin" in the application's data folder.
std::filesystem::path salt_file_path(platform::KnownFolders const& folders);

// The salt in the file. When there is no file, 32 fresh random bytes are
// written to it first (with missing folders made); when several threads or
// processes do so at once, one salt wins and all of them return it. A file
// that exists but cannot be read or does not hold exactly 32 bytes is an
// error and is left as it is: replacing it would lose every value encrypted
// under it.
//
// Errors: "Failed to create app data dir: {}", "Failed to write salt file:
// {}", "Failed to read salt file: {}", "Invalid salt file: expected 32 bytes,
// found {}".
Result<Salt> read_or_create_salt(std::filesystem::path const& file);

}
