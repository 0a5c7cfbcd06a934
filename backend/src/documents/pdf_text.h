#pragma once

#include "documents/text_bound.h"
#include "platform/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kesmor::documents {

// Larger PDFs are refused before they are read.
inline constexpr std::uint64_t MAX_PDF_BYTES = std::uint64_t(256) << 20;

// The text of the pages of a PDF, pages joined by line breaks, in the layout
// of pdf_text_markdown. Pages are read one by one while the text stays
// within max_characters: the page that would pass it is left out (the first
// page is cut at the bound instead) and the text ends with cut_note naming
// the last page kept, "page {n} of {pages}". Errors: "Failed to read file:
// {}" (also for a file over MAX_PDF_BYTES), "Failed to extract PDF text: {}"
// for a file the extractor cannot load and for a locked (password-protected)
// document. The extractor's own diagnostics are kept off the console. Any
// thread.
Result<std::string> extract_pdf_markdown(
    std::filesystem::path const& path, std::size_t max_characters = MAX_DOCUMENT_CHARACTERS);

// "# PDF Content", a blank line, then each line of text trimmed of white
// space: a line of capitals (with blanks and ASCII punctuation) or one ending
// in ":" becomes a "## " heading followed by a blank line, unless it is 80
// bytes or longer; an empty line stays one line break. The result has no
// white space at either end.
std::string pdf_text_markdown(std::string_view text);

// The heading rule alone, for a trimmed line shorter than 80 bytes.
bool is_heading_line(std::string_view line);

}
