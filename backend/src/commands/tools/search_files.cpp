/*
 * Searches a folder tree for names that fit a wildcard pattern and answers each hit with its path,
 * size and time of change. The root passes guard_tool_path first; Search then walks the tree with
 * a stack of folders, reading one folder to its end before it enters the subfolders. Pattern and
 * names are both case-folded into code points and compared by match_folded, which wildcard_match
 * offers on its own as well. The walk stops as soon as the limit is reached, and folders that
 * cannot be opened are passed over silently.
 */
#include "commands/tools/search_files.h"

#include "commands/tools/case_folding.h"
#include "commands/tools/path_guard.h"
#include "commands/tools/tool_arguments.h"
#include "platform/utf8.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kesmor::tools {
namespace {

// The classic two-pointer match: on a mismatch, go back to just after the last
// "*" and let it swallow one character more. Linear for most patterns, at
// worst the product of the lengths.
bool match_folded(std::vector<char32_t> const& pattern, std::vector<char32_t> const& name)
{
    std::size_t p = 0, n = 0;
    std::size_t star = std::string_view::npos, star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == U'*') {
            // The star starts out matching nothing: p moves past it while n stays, and both places
            // are kept for a later retry.
            star = p++;
            star_n = n;
        } else if (star != std::string_view::npos) {
            // With "*ab" against "aab", the first "a" fits but "b" then meets the second "a". So p
            // returns to 1 and n to 1, and "ab" matches the rest.
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    // Stars left over match the empty rest, so "ab*" fits "ab". Anything else left in the pattern
    // means that the name was too short.
    while (p < pattern.size() && pattern[p] == U'*')
        ++p;
    return p == pattern.size();
}

std::string local_time_text(struct timespec const& when)
{
    std::tm local {};
    time_t seconds = when.tv_sec;
    if (!::localtime_r(&seconds, &local))
        return {};
    // The offset from UTC in minutes. The sign is taken off before the division into hours and
    // minutes: -12600 seconds give -210, written as "-03:30".
    long offset = local.tm_gmtoff / 60;
    char sign = offset < 0 ? '-' : '+';
    offset = offset < 0 ? -offset : offset;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, sign, offset / 60, offset % 60);
}

std::string joined(std::string const& folder, char const* name)
{
    // No second separator after the root "/": the check for protected folders compares from the
    // start of the text and would not recognise "//etc".
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

// Closes the listing and with it its descriptor.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The walk works on the folder listings of the C library rather than on
// std::filesystem paths: a path is built only for a hit or a folder to enter,
// which makes the walk several times faster on large trees.
class Search {
public:
    Search(std::string_view pattern, std::uint64_t limit)
        : m_limit(limit)
    {
        decode_folded(pattern, m_pattern);
    }

    nlohmann::json run(std::string const& root)
    {
        if (m_limit == 0)
            return std::move(m_hits);
        std::vector<std::string> pending { root };
        std::vector<std::string> subfolders;
        bool first = true;
        while (!pending.empty() && !full()) {
            // Taken off the end, so the walk goes deep first: with subfolders a and b, everything
            // below a is visited before b.
            auto folder = std::move(pending.back());
            pending.pop_back();
            subfolders.clear();
            visit(folder, first, subfolders);
            first = false;
            // Reversed, so the first subfolder is visited next.
            pending.insert(pending.end(), std::make_move_iterator(subfolders.rbegin()),
                std::make_move_iterator(subfolders.rend()));
        }
        // The hits are moved out, so a Search is good for one run.
        return std::move(m_hits);
    }

private:
    bool full() const { return m_hits.size() >= m_limit; }

    void visit(std::string const& folder, bool is_root, std::vector<std::string>& subfolders)
    {
        // Below the root only real folders are entered; O_NOFOLLOW keeps one
        // that became a link meanwhile from leading elsewhere.
        int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_root ? 0 : O_NOFOLLOW);
        // An empty root, which the path guard lets through, fails to open here and gives an empty
        // list of files.
        int fd = ::open(folder.c_str(), flags);
        if (fd < 0)
            return;
        DirHandle dir(::fdopendir(fd));
        // fdopendir takes over the descriptor only when it succeeds; after a failure it still has
        // to be closed by hand.
        if (!dir) {
            ::close(fd);
            return;
        }
        while (!full()) {
            dirent const* entry = ::readdir(dir.get());
            if (!entry)
                return;
            char const* name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            bool is_folder = entry->d_type == DT_DIR;
            struct stat info {};
            bool have_info = false;
            // Some file systems do not tell the type in the listing, so it is asked for. The
            // answer is kept in info and serves a hit as well, saving a second call.
            if (entry->d_type == DT_UNKNOWN) {
                have_info = ::fstatat(::dirfd(dir.get()), name, &info, AT_SYMLINK_NOFOLLOW) == 0;
                is_folder = have_info && S_ISDIR(info.st_mode);
            }
            decode_folded(name, m_name);
            if (match_folded(m_pattern, m_name)) {
                // Links are not followed, so a link is described by its own time and, like a
                // folder, gets size 0. An entry that vanished in the meantime is still listed,
                // with an empty time.
                if (!have_info)
                    have_info = ::fstatat(::dirfd(dir.get()), name, &info, AT_SYMLINK_NOFOLLOW) == 0;
                m_hits.push_back({
                    { "modified", have_info ? local_time_text(info.st_mtim) : std::string() },
                    { "path", utf8::replace_invalid(joined(folder, name)) },
                    { "size", have_info && S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0 },
                });
            }
            if (is_folder) {
                // Entering does not depend on the match: a folder whose name does not fit may
                // still hold names that do. Protected folders, such as /usr below "/", are not
                // entered.
                auto path = joined(folder, name);
                if (protected_folder_of(path).empty())
                    subfolders.push_back(std::move(path));
            }
        }
    }

    std::uint64_t m_limit;
    std::vector<char32_t> m_pattern;
    // A member rather than a local, so its storage can serve one entry after another.
    std::vector<char32_t> m_name;
    nlohmann::json m_hits = nlohmann::json::array();
};

}

// The pattern has to cover the whole name, not just a part: "note" does not match "notes", but
// "note*" and "note?" do.
bool wildcard_match(std::string_view pattern, std::string_view name)
{
    std::vector<char32_t> folded_pattern, folded_name;
    decode_folded(pattern, folded_pattern);
    decode_folded(name, folded_name);
    return match_folded(folded_pattern, folded_name);
}

Result<nlohmann::json> search_files(nlohmann::json const& args, NativeToolContext&)
{
    auto path = text_arg(args, "path");
    if (!path)
        return Error { "Missing path" };
    auto root = KESMOR_TRY(guard_tool_path(*path));
    auto pattern = text_arg(args, "pattern");
    if (!pattern)
        return Error { "Missing pattern" };
    // A limit that is missing or cannot be read as an unsigned number becomes the default, while 0
    // is kept and finds nothing.
    auto limit = parse_unsigned_arg(args, "max_results").value_or(DEFAULT_SEARCH_RESULTS);
    return nlohmann::json { { "files", Search(*pattern, limit).run(root.native()) } };
}

}
