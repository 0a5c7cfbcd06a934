#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 text as the tools meet it: file names, file contents and program
// output are bytes that need not be valid UTF-8, while everything that leaves
// the back end as JSON must be. Characters are Unicode scalar values; an
// invalid sequence counts as one character, the U+FFFD that replaces it.
namespace kesmor::tools::utf8 {

// The next character at pos, advancing pos past it. A maximal invalid
// subsequence (the longest start of a valid sequence, or one byte) decodes to
// U+FFFD, as the Unicode standard recommends.
char32_t decode(std::string_view text, std::size_t& pos);

bool is_valid(std::string_view text);

// The text with every invalid subsequence replaced by U+FFFD.
std::string valid(std::string_view text);

// The number of characters.
std::size_t length(std::string_view text);

// The first `count` characters (all of them when there are fewer).
std::string_view prefix(std::string_view text, std::size_t count);

// At most max_bytes bytes, moved back to the start of a character that the cut
// would split.
std::string_view cut_bytes(std::string_view text, std::size_t max_bytes);

// Appends one character's UTF-8 encoding.
void append(std::string& out, char32_t c);

}
