#pragma once

// What the benchmark programs share: a folder of their own and a system
// without user folders.
#include "platform/user_folders.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kesmor::bench {

// A folder under the temporary folder, removed with its contents when the
// object ends.
class BenchFolder {
public:
    BenchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kesmor-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    BenchFolder(BenchFolder const&) = delete;
    BenchFolder& operator=(BenchFolder const&) = delete;
    ~BenchFolder() { std::filesystem::remove_all(m_path); }

    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

class NoUserFolders final : public platform::UserFolders {
public:
    std::optional<std::filesystem::path> folder(platform::UserFolder) const override { return std::nullopt; }
};

}
