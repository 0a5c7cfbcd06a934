#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// UTF-8 text as the back end meets it: file names, file contents, program
// output, host names and window titles are bytes that need not be valid UTF-8,
// while everything that leaves as JSON or reaches a console line must be.
// Characters are Unicode scalar values. Every function here reads ill-formed
// bytes the same way, the practice the Unicode standard recommends: each
// maximal ill-formed subpart (the longest start of a well-formed sequence, or
// else one byte) is one bad character, shown as one U+FFFD. Overlong forms,
// surrogates and values above U+10FFFF are ill-formed. Any thread.
namespace kesmor::utf8 {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Decodes the character that starts at text[pos] and moves pos past it. For a
// maximal ill-formed subpart the result is nullopt and pos moves past the
// subpart, at least one byte. pos must be below the size.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);

// As next_code_point, with U+FFFD for an ill-formed subpart: the character as
// it is shown.
char32_t decode(std::string_view text, std::size_t& pos);

// The byte offset of the first ill-formed sequence; nullopt for valid text.
std::optional<std::size_t> find_invalid(std::string_view text);

bool is_valid(std::string_view text);

// Returns text with every maximal ill-formed subpart replaced by U+FFFD.
// Valid text comes back unchanged.
std::string replace_invalid(std::string_view text);

// The number of characters, an ill-formed subpart counting as one.
std::size_t length(std::string_view text);

// The first count characters (all of them when there are fewer).
std::string_view prefix(std::string_view text, std::size_t count);

// At most max_bytes bytes, moved back to the start of a character that the cut
// would split.
std::string_view cut_bytes(std::string_view text, std::size_t max_bytes);

// The White_Space property of Unicode: tab to carriage return, blank, U+0085,
// the no-break spaces, the U+2000 block's spaces, line and paragraph
// separators, ideographic space. Zero-width space is not among them.
bool is_white_space(char32_t c);

// text without white space at either end. An ill-formed subpart is never
// white space, even when its bits would spell a white-space character.
std::string_view trim_white_space(std::string_view text);

// trim_white_space on a text of one's own, without a copy of what stays.
void trim_white_space_in_place(std::string& text);

}
