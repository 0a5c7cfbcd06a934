#include "commands/tools/file_tools.h"

#include "commands/tools/folder_tools.h"
#include "commands/tools/native_tool_context.h"
#include "commands/tools/path_guard.h"
#include "commands/tools/tool_arguments.h"
#include "commands/tools/tool_errors.h"
#include "platform/atomic_file.h"
#include "platform/base64.h"
#include "platform/utf8.h"
#include "platform/whole_file.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdint>
#include <optional>

namespace kesmor::tools {
namespace {

Result<std::filesystem::path> guarded_path_arg(nlohmann::json const& args)
{
    auto path = text_arg(args, "path");
    if (!path)
        return Error { "Missing path" };
    return guard_tool_path(*path);
}

// The whole file, with the errors of the file tools.
Result<std::string> read_whole_file(std::filesystem::path const& path, std::optional<std::uint64_t> limit)
{
    auto content = platform::read_whole_file(path, limit);
    if (!content)
        return read_file_error(content.error().message);
    return std::move(content).value();
}

// The optional "max_bytes" of a read.
std::optional<std::uint64_t> read_limit(nlohmann::json const& args)
{
    return parse_unsigned_arg(args, "max_bytes");
}

}

Result<nlohmann::json> list_directory(nlohmann::json const& args, NativeToolContext& context)
{
    auto given = text_arg(args, "path");
    if (!given)
        return Error { "Missing path" };
    // A folder word is checked as the folder it names: as a relative path it
    // would be resolved against whatever the working folder happens to be.
    std::string shown(*given);
    std::filesystem::path path;
    if (auto which = special_folder_of(*given)) {
        auto folder = context.user_folders.folder(*which).value_or(std::filesystem::path());
        shown = utf8::replace_invalid(folder.native());
        path = KESMOR_TRY(guard_tool_path(folder.native()));
    } else {
        path = KESMOR_TRY(guard_tool_path(*given));
    }

    std::error_code error;
    auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status))
        return Error { fmt::format("Path does not exist: {}", shown) };

    std::filesystem::directory_iterator entries(path, error);
    if (error)
        return Error { fmt::format("Failed to read directory: {}", error.message()) };
    auto listed = nlohmann::json::array();
    for (auto end = std::filesystem::directory_iterator(); entries != end; entries.increment(error)) {
        if (error)
            break;
        auto type = entries->symlink_status(error).type();
        if (error)
            continue;
        bool is_dir = type == std::filesystem::file_type::directory;
        bool is_file = !is_dir && type != std::filesystem::file_type::symlink;
        listed.push_back({
            { "is_dir", is_dir },
            { "is_file", is_file },
            { "name", utf8::replace_invalid(entries->path().filename().native()) },
        });
    }
    return nlohmann::json { { "entries", std::move(listed) } };
}

Result<nlohmann::json> read_file(nlohmann::json const& args, NativeToolContext&)
{
    auto path = KESMOR_TRY(guarded_path_arg(args));
    auto content = KESMOR_TRY(read_whole_file(path, read_limit(args)));
    if (!utf8::is_valid(content))
        return read_file_error("stream did not contain valid UTF-8");
    return nlohmann::json { { "content", std::move(content) } };
}

Result<nlohmann::json> read_file_base64(nlohmann::json const& args, NativeToolContext&)
{
    auto path = KESMOR_TRY(guarded_path_arg(args));
    auto content = KESMOR_TRY(read_whole_file(path, read_limit(args)));
    return nlohmann::json(base64::encode(content));
}

Result<nlohmann::json> write_file(nlohmann::json const& args, NativeToolContext&)
{
    auto path = KESMOR_TRY(guarded_path_arg(args));
    auto content = text_arg(args, "content");
    if (!content)
        return Error { "Missing content" };
    // The empty path names nothing; using it fails as with any system call.
    if (path.empty())
        return write_file_error(system_message(ENOENT));
    // As a write in place would do: the file keeps its permissions, a
    // read-only one is refused, and a new one gets the mode that any other
    // program would give it (0666 narrowed by the umask).
    auto written = platform::write_atomically(path, *content,
        { .file_mode = 0666,
            .replaced_mode = platform::ReplacedMode::Inherit,
            .missing_folders = platform::MissingFolders::Fail,
            .folder_sync = platform::FolderSync::Skip });
    if (!written.ok())
        return write_file_error(written.error().message);
    return nlohmann::json { { "path", *text_arg(args, "path") }, { "success", true } };
}

}
