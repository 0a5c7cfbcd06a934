#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kesmor::testing {

// Draws a PDF with cairo: one page per element, each line of a page drawn
// below the one before in a plain sans-serif font; an empty line leaves its
// place blank. Throws when cairo fails.
void draw_pdf(std::filesystem::path const& path, std::vector<std::vector<std::string>> const& pages);

}
