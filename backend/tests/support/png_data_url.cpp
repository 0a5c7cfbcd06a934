#include "png_data_url.h"

#include <openssl/evp.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

#include <memory>
#include <string_view>

namespace kesmor::testing {

std::optional<DecodedImage> decode_png_data_url(std::string const& url)
{
    constexpr std::string_view PREFIX = "data:image/png;base64,";
    if (!url.starts_with(PREFIX) || (url.size() - PREFIX.size()) % 4 != 0)
        return std::nullopt;
    std::string_view text = std::string_view(url).substr(PREFIX.size());
    std::vector<unsigned char> bytes(text.size() / 4 * 3);
    int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<unsigned char const*>(text.data()), static_cast<int>(text.size()));
    if (length < 0)
        return std::nullopt;
    // The decoder counts the padding as zero bytes.
    length -= static_cast<int>(text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0);

    DecodedImage image;
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(bytes.data(), length, &image.width, &image.height, &image.channels_in_file, 4), stbi_image_free);
    if (!pixels)
        return std::nullopt;
    image.rgba.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(image.width) * image.height * 4);
    return image;
}

}
