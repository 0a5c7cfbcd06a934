/*
 * Builds a data URL in one string, appending the Base64 text straight after the header.
 */
#include "commands/system/data_url.h"

#include "platform/base64.h"

namespace kesmor::commands::system {

std::string base64_data_url(std::string_view media_type, std::string_view bytes)
{
    std::string out = "data:" + std::string(media_type) + ";base64,";
    base64::append_encoded(out, bytes);
    return out;
}

}
