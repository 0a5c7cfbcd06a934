/*
 * Creates a uniquely named folder on construction and deletes its tree on destruction.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace kesmor::testing {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kesmor-test.XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so pattern then holds the real name.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // The error_code overloads report failures here instead of throwing from a destructor.
    std::error_code ignored;
    // Tests may leave folders without write permission behind.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

}
