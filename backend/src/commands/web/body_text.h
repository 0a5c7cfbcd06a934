#pragma once

#include <string>
#include <string_view>

namespace kesmor::web {

// A response body as UTF-8 text, decoded with the character set its content
// type names (UTF-8 when none). Byte sequences that are not valid UTF-8 become
// U+FFFD, so the text is safe to put in JSON. A character set that cannot be
// decoded gives the empty text.
std::string body_text(std::string_view body, std::string_view content_type);

// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

}
