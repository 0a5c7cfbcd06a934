#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kesmor::testing {

// The whole contents of a file, or the empty text when it cannot be read.
inline std::string file_text(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}
