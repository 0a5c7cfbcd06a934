#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kesmor::crypto {

// Decodes the UTF-8 sequence that starts at text[pos] and moves pos past it.
// When the bytes there are not a well-formed sequence (a stray continuation
// byte, an overlong form, a surrogate, a value above U+10FFFF or a cut-off
// sequence) the result is nullopt and pos moves past the longest prefix that
// could have begun a sequence, at least one byte. pos must be below the size.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);

// The byte offset of the first ill-formed sequence; nullopt for valid text.
std::optional<std::size_t> find_invalid_utf8(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

}
