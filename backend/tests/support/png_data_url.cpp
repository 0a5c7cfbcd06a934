#include "png_data_url.h"

#include "platform/base64.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

#include <memory>
#include <string_view>

namespace kesmor::testing {

std::optional<DecodedImage> decode_png_data_url(std::string const& url)
{
    constexpr std::string_view PREFIX = "data:image/png;base64,";
    if (!url.starts_with(PREFIX))
        return std::nullopt;
    auto bytes = base64::decode(std::string_view(url).substr(PREFIX.size()));
    if (!bytes.ok())
        return std::nullopt;

    DecodedImage image;
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(reinterpret_cast<stbi_uc const*>(bytes->data()), static_cast<int>(bytes->size()),
            &image.width, &image.height, &image.channels_in_file, 4),
        stbi_image_free);
    if (!pixels)
        return std::nullopt;
    image.rgba.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(image.width) * image.height * 4);
    return image;
}

}
