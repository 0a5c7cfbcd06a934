#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace kesmor::testing {

// One stored file of a ZIP archive that a test writes: its content is the
// pieces one after another, each written times times, so an entry of
// gigabytes needs no such buffer.
struct ZipPiece {
    std::string text;
    std::size_t times = 1;
};

struct ZipEntry {
    std::string name;
    std::vector<ZipPiece> content;
};

// Writes a deflated ZIP archive with the entries in the order given. Throws
// when libarchive fails.
void write_zip(std::filesystem::path const& path, std::vector<ZipEntry> const& entries);

// The entry of one text.
inline ZipEntry zip_text(std::string name, std::string text)
{
    return { std::move(name), { { std::move(text), 1 } } };
}

}
