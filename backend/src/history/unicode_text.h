#pragma once

#include <cstddef>
#include <string_view>

namespace kesmor::history {

// The first count characters (code points) of text, or all of it. The
// summaries of the history store count characters by their lead bytes: a lead
// byte with the continuation bytes its high bits announce is one character
// (without the checks of platform/utf8.h for overlong forms, surrogates and
// values above U+10FFFF), and any other byte is one character of its own, so a
// cut-off sequence counts one character a byte.
std::string_view first_characters(std::string_view text, std::size_t count);

}
