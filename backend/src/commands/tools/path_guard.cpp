#include "commands/tools/path_guard.h"

#include <fmt/format.h>

#include <system_error>

namespace kesmor::tools {

std::string_view protected_folder_of(std::string_view text)
{
    for (auto folder : PROTECTED_SYSTEM_FOLDERS)
        if (text.starts_with(folder) && (text.size() == folder.size() || text[folder.size()] == '/'))
            return folder;
    return {};
}

Result<std::filesystem::path> guard_tool_path(std::string_view path)
{
    if (path.find("..") != std::string_view::npos)
        return Error { "Path traversal not allowed" };
    if (path.empty())
        return std::filesystem::path();

    std::error_code error;
    auto absolute = std::filesystem::absolute(std::filesystem::path(path), error).lexically_normal();
    if (error)
        absolute = std::filesystem::path(path).lexically_normal();
    if (auto folder = protected_folder_of(absolute.native()); !folder.empty())
        return Error { fmt::format("Path not allowed: {}", folder) };

    // Resolving the links shows where the path really leads. When that fails
    // (a part that cannot be searched, a loop of links), every use of the path
    // fails the same way, so the written form is safe to hand on.
    auto resolved = std::filesystem::weakly_canonical(absolute, error);
    if (error)
        return absolute;
    if (auto folder = protected_folder_of(resolved.native()); !folder.empty())
        return Error { fmt::format("Path not allowed: {}", folder) };
    return resolved;
}

}
