/*
 * Translates folder words such as "desktop" into the user's own folders. Both tools draw on the
 * alias table in the header, one looking up a single word and the other walking every row, so a
 * row added there reaches both. Neither answers with a path while the home folder is unknown.
 */
#include "commands/tools/folder_tools.h"

#include "commands/tools/native_tool_context.h"
#include "commands/tools/tool_arguments.h"
#include "platform/utf8.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace kesmor::tools {
namespace {

bool same_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Sizes are compared first because this form of std::equal reads as many characters from b as
    // a has. For "Desktop", 'D' (68) becomes 68 - 65 + 97 = 100, 'd', and the word matches.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
        return lower(x) == lower(y);
    });
}

Error home_not_found()
{
    return { "HOME not found" };
}

}

// The whole word must match: nothing is trimmed, so " desktop" or "desktop/" gives nullopt, which
// list_directory then treats as an ordinary path.
std::optional<platform::UserFolder> special_folder_of(std::string_view word)
{
    // The words are ASCII, and no other character lower-cases to an ASCII
    // letter of theirs, so ASCII folding matches exactly what full Unicode
    // lower-casing would.
    for (auto const& alias : SPECIAL_FOLDER_ALIASES)
        if (same_ignoring_ascii_case(word, alias.word))
            return alias.folder;
    return std::nullopt;
}

std::string user_folder_text(platform::UserFolders const& folders, platform::UserFolder which)
{
    auto folder = folders.folder(which);
    // An unknown folder becomes an empty string here, so a caller that must tell it from a real
    // path has to ask folders itself, as the tools below do for Home.
    return folder ? utf8::replace_invalid(folder->native()) : std::string();
}

Result<nlohmann::json> get_special_folder(nlohmann::json const& args, NativeToolContext& context)
{
    auto word = text_arg(args, "path");
    if (!word)
        return Error { "Missing folder name" };
    // Checked before the word is looked up, so with no home folder even an unknown word is
    // answered with "HOME not found".
    if (!context.user_folders.folder(platform::UserFolder::Home))
        return home_not_found();
    auto which = special_folder_of(*word);
    if (!which)
        return Error { fmt::format("Unknown folder: {}", *word) };
    return nlohmann::json { { "path", user_folder_text(context.user_folders, *which) } };
}

Result<nlohmann::json> get_user_folders(nlohmann::json const&, NativeToolContext& context)
{
    if (!context.user_folders.folder(platform::UserFolder::Home))
        return home_not_found();
    auto folders = nlohmann::json::object();
    // The table's order does not survive: nlohmann's default object sorts its keys, so "desktop"
    // comes out before "home".
    for (auto const& alias : SPECIAL_FOLDER_ALIASES)
        folders[std::string(alias.word)] = user_folder_text(context.user_folders, alias.folder);
    return folders;
}

}
