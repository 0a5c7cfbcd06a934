#pragma once

#include <string>
#include <string_view>

namespace kesmor::commands::system {

// "data:{media_type};base64," followed by the standard Base64 text (with
// padding, no line breaks) of the bytes.
std::string base64_data_url(std::string_view media_type, std::string_view bytes);

}
