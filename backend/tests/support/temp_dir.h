#pragma once

#include <filesystem>

namespace kesmor::testing {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object ends.
class TempDir {
public:
    TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;
    ~TempDir();

    std::filesystem::path const& path() const { return m_path; }
    std::filesystem::path operator/(std::filesystem::path const& child) const { return m_path / child; }

private:
    std::filesystem::path m_path;
};

}
