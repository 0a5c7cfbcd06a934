#pragma once

#include <cstddef>
#include <string_view>

// UTF-8 helpers of the history store. Bytes that are not valid UTF-8 count as
// one character each and are never white space.
namespace kesmor::history {

// text without the Unicode white space (the White_Space property: tab to
// carriage return, blank, U+0085, no-break spaces, the U+2000 block's spaces,
// line and paragraph separators, ideographic space) at either end.
std::string_view trim_white_space(std::string_view text);

// The first count characters (code points) of text, or all of it.
std::string_view first_characters(std::string_view text, std::size_t count);

}
