#pragma once

#include <string>
#include <string_view>

namespace kesmor::utf8 {

// Returns text with every ill-formed UTF-8 sequence replaced by U+FFFD, one
// replacement for each maximal ill-formed subpart (the practice the Unicode
// standard recommends). Overlong forms, surrogates and values above U+10FFFF
// are ill-formed. Valid text comes back unchanged.
std::string replace_invalid(std::string_view text);

}
