#pragma once

#include "platform/result.h"

#include <string>
#include <string_view>

// Standard Base64: the RFC 4648 alphabet with "=" padding, on one line. Any
// thread.
namespace kesmor::base64 {

std::string encode(std::string_view bytes);

// Appends the encoding of bytes to out, so that a prefix such as a data URL's
// and the text share one buffer.
void append_encoded(std::string& out, std::string_view bytes);

// Decodes standard Base64 and nothing else: no white space, no URL-safe
// letters, padding present and canonical, unused low bits zero. The error
// names the fault.
Result<std::string> decode(std::string_view text);

}
