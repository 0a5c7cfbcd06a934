#pragma once

#include <string>
#include <string_view>

namespace kesmor::web {

// A response body as UTF-8 text, decoded with the character set its content
// type names (UTF-8 when none). Each ill-formed UTF-8 subpart becomes one
// U+FFFD (utf8::replace_invalid), so the text is safe to put in JSON. A
// character set that cannot be decoded gives the empty text.
std::string body_text(std::string_view body, std::string_view content_type);

}
