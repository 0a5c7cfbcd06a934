#pragma once

#include "documents/text_bound.h"
#include "platform/result.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace kesmor::documents {

// The text of a word-processing document: the paragraphs of its body, its
// headers and its footers, each part where it stands in the archive. Each
// paragraph ends with a line break; a run's text is kept as written, blanks
// included. Paragraphs are read while the text stays within max_characters;
// the text then ends with cut_note naming the last paragraph kept,
// "paragraph {n}", counted over every part read. Errors: "Failed to open
// file: {}", "Failed to open DOCX archive: {}", "Failed to read archive
// entry: {}", "Failed to read XML entry: {}" (also for an entry or archive
// inflating past its limit), "Invalid DOCX: word/document.xml not found",
// "XML parse error: {}".
Result<std::string> extract_docx_text(
    std::filesystem::path const& path, std::size_t max_characters = MAX_DOCUMENT_CHARACTERS);

}
