#pragma once

#include "platform/result.h"

#include <string>
#include <string_view>

namespace kesmor::crypto {

// Standard Base64 (RFC 4648 alphabet, "=" padding), on one line.
std::string base64_encode(std::string_view bytes);

// Decodes standard Base64 and nothing else: no white space, no URL-safe
// letters, padding present and canonical, unused low bits zero. The error
// names the fault.
Result<std::string> base64_decode(std::string_view text);

}
