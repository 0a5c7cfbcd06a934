#include "commands/tools/search_files.h"

#include "commands/tools/path_guard.h"
#include "commands/tools/tool_arguments.h"
#include "commands/tools/utf8_text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <clocale>
#include <ctime>
#include <cwctype>
#include <filesystem>
#include <locale.h>
#include <sys/stat.h>
#include <vector>
#include <wctype.h>

namespace kesmor::tools {
namespace {

// The C library's Unicode case tables, from its built-in UTF-8 locale; null
// where that locale is missing, and then only ASCII letters fold.
locale_t unicode_ctype()
{
    static locale_t const locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

char32_t fold(char32_t c)
{
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
    if (auto locale = unicode_ctype())
        return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), locale));
    return c;
}

void decode_folded(std::string_view text, std::vector<char32_t>& out)
{
    out.clear();
    for (std::size_t pos = 0; pos < text.size();)
        out.push_back(fold(utf8::decode(text, pos)));
}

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
            star = p++;
            star_n = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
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
    long offset = local.tm_gmtoff / 60;
    char sign = offset < 0 ? '-' : '+';
    offset = offset < 0 ? -offset : offset;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, sign, offset / 60, offset % 60);
}

nlohmann::json hit_of(std::filesystem::path const& path)
{
    struct stat info {};
    bool known = ::lstat(path.c_str(), &info) == 0;
    return {
        { "modified", known ? local_time_text(info.st_mtim) : std::string() },
        { "path", utf8::valid(path.native()) },
        { "size", known && S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0 },
    };
}

class Search {
public:
    Search(std::string_view pattern, std::uint64_t limit)
        : m_limit(limit)
    {
        decode_folded(pattern, m_pattern);
    }

    nlohmann::json run(std::filesystem::path const& root)
    {
        if (m_limit == 0)
            return m_hits;
        std::vector<std::filesystem::path> pending { root };
        std::vector<std::filesystem::path> subfolders;
        while (!pending.empty() && !full()) {
            auto folder = std::move(pending.back());
            pending.pop_back();
            subfolders.clear();
            visit(folder, subfolders);
            // Reversed, so the first subfolder is visited next.
            pending.insert(pending.end(), std::make_move_iterator(subfolders.rbegin()),
                std::make_move_iterator(subfolders.rend()));
        }
        return std::move(m_hits);
    }

private:
    bool full() const { return m_hits.size() >= m_limit; }

    void visit(std::filesystem::path const& folder, std::vector<std::filesystem::path>& subfolders)
    {
        std::error_code error;
        std::filesystem::directory_iterator entries(folder, error);
        if (error)
            return;
        for (auto end = std::filesystem::directory_iterator(); entries != end && !full(); entries.increment(error)) {
            if (error)
                return;
            auto const& path = entries->path();
            decode_folded(path.filename().native(), m_name);
            if (match_folded(m_pattern, m_name))
                m_hits.push_back(hit_of(path));
            // The type that the folder listing gave; a link is never a folder
            // here, so the walk cannot loop.
            auto type = entries->symlink_status(error).type();
            if (!error && type == std::filesystem::file_type::directory && protected_folder_of(path).empty())
                subfolders.push_back(path);
        }
    }

    std::uint64_t m_limit;
    std::vector<char32_t> m_pattern;
    std::vector<char32_t> m_name;
    nlohmann::json m_hits = nlohmann::json::array();
};

}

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
    auto limit = parse_unsigned_arg(args, "max_results").value_or(DEFAULT_SEARCH_RESULTS);
    return nlohmann::json { { "files", Search(*pattern, limit).run(root) } };
}

}
