#include "commands/system/data_url.h"

#include <openssl/evp.h>

#include <algorithm>

namespace kesmor::commands::system {

std::string base64_data_url(std::string_view media_type, std::string_view bytes)
{
    std::string prefix = "data:" + std::string(media_type) + ";base64,";
    std::string out(prefix.size() + (bytes.size() + 2) / 3 * 4 + 1, '\0');  // the encoder ends with a NUL
    out.replace(0, prefix.size(), prefix);
    // In whole groups of three bytes, so the pieces join without padding in
    // between and no length overflows the encoder's int.
    constexpr std::size_t CHUNK = 3 * 16 * 1024;
    std::size_t written = prefix.size();
    for (std::size_t at = 0; at < bytes.size(); at += CHUNK) {
        auto piece = bytes.substr(at, std::min(CHUNK, bytes.size() - at));
        written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
            reinterpret_cast<unsigned char const*>(piece.data()), static_cast<int>(piece.size())));
    }
    out.resize(written);
    return out;
}

}
