#pragma once

#include "platform/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kesmor::platform {

// The whole contents of a file. Errors are the system's text ("No such file
// or directory"). A named pipe never holds the call waiting for a writer.
// With a limit, a larger regular file is refused before any byte is read, and
// a stream once it has passed the limit, both with "the file is larger than
// {limit} bytes". Any thread.
Result<std::string> read_whole_file(std::filesystem::path const& path, std::optional<std::uint64_t> limit);

// The system's message for an errno value.
std::string system_error_text(int errno_value);

}
