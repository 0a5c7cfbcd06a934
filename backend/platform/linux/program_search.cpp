/*
 * Resolves a program name to a file by walking the entries of a PATH value in order, and supplies
 * the C library's own value for callers that have none. Both functions keep no state.
 */
#include "program_search.h"

#include "unique_fd.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kesmor::platform {

std::string default_search_path()
{
    // This call only measures: confstr counts the terminating NUL, so the string is filled at that
    // size and then cut by one.
    std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
    std::string path(size, '\0');
    if (size > 0)
        ::confstr(_CS_PATH, path.data(), size);
    path.resize(size > 0 ? size - 1 : 0);
    return path;
}

Result<std::string> find_program(std::string const& name, std::string_view search_path)
{
    if (name.empty())
        return Error { errno_text(ENOENT) };
    if (name.find('/') != std::string::npos)
        return name;
    // Becomes EACCES once a match may not be run; later misses leave it so, while the search goes
    // on.
    int failure = ENOENT;
    while (true) {
        auto colon = search_path.find(':');
        auto folder = search_path.substr(0, colon);
        if (folder.starts_with('/')) {
            std::string candidate(folder);
            if (!candidate.ends_with('/'))
                candidate += '/';
            candidate += name;
            struct stat status {};
            if (::stat(candidate.c_str(), &status) == 0) {
                if (S_ISREG(status.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                    return candidate;
                if (S_ISREG(status.st_mode))
                    failure = EACCES;
            } else if (errno == EACCES) {
                failure = EACCES;
            }
        }
        if (colon == std::string_view::npos)
            break;
        search_path.remove_prefix(colon + 1);
    }
    return Error { errno_text(failure) };
}

}
