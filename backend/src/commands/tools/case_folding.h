#pragma once

#include <string_view>
#include <vector>

// Letter case ignored the way the native tools compare names: each character
// lower-cased by the Unicode simple mapping of the C library's built-in UTF-8
// locale (only ASCII letters when that locale is missing). Invalid UTF-8
// bytes read as U+FFFD. Any thread.
namespace kesmor::tools {

char32_t fold_case(char32_t c);

// The characters of text, each folded, into out (cleared first).
void decode_folded(std::string_view text, std::vector<char32_t>& out);

// Whether text holds term, letter case ignored. An empty term is in every
// text.
bool contains_ignore_case(std::string_view text, std::string_view term);

}
