#pragma once

#include "platform/result.h"

#include <array>
#include <filesystem>
#include <string_view>

namespace kesmor::tools {

// The folders of the operating system and of installed programs, which no
// file tool reads, lists, searches or writes: a path inside one, or one of
// them itself, is refused.
inline constexpr std::array<std::string_view, 14> PROTECTED_SYSTEM_FOLDERS = {
    "/bin",
    "/boot",
    "/dev",
    "/etc",
    "/lib",
    "/lib32",
    "/lib64",
    "/libx32",
    "/opt",
    "/proc",
    "/sbin",
    "/sys",
    "/usr",
    "/var/lib",
};

// Checks a path that a tool was given and answers the path to use in its
// place: absolute, with ".", doubled separators and every symbolic link of
// its existing part resolved. A path holding ".." anywhere is refused with
// "Path traversal not allowed"; one that lies in a protected folder, as
// written or once resolved, with "Path not allowed: {folder}". The empty path
// passes unchanged (it names nothing, and using it fails). Tools use a path
// only as this answers it.
Result<std::filesystem::path> guard_tool_path(std::string_view path);

// The protected folder that holds an absolute, normalised path, or empty.
std::string_view protected_folder_of(std::string_view path);

}
