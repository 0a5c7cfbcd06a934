/*
 * Turns the text of a data URL into RGBA pixels: the prefix is compared exactly, the rest is
 * base64-decoded, and stb_image decodes the resulting bytes from memory. Both public functions
 * share this path and differ only in the prefix they demand.
 */
#include "png_data_url.h"

#include "platform/base64.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>

#include <memory>
#include <string_view>

namespace kesmor::testing {

namespace {

std::optional<DecodedImage> decode_data_url(std::string_view url, std::string_view prefix)
{
    if (!url.starts_with(prefix))
        return std::nullopt;
    auto bytes = base64::decode(url.substr(prefix.size()));
    if (!bytes.ok())
        return std::nullopt;

    DecodedImage image;
    // The final 4 makes stb_image deliver four bytes per pixel, whatever count it reports in
    // channels_in_file.
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(reinterpret_cast<stbi_uc const*>(bytes->data()), static_cast<int>(bytes->size()),
            &image.width, &image.height, &image.channels_in_file, 4),
        stbi_image_free);
    if (!pixels)
        return std::nullopt;
    // Widened before multiplying, so the product isn't computed in int; 2 by 3 pixels give 24
    // bytes.
    image.rgba.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(image.width) * image.height * 4);
    return image;
}

}

std::optional<DecodedImage> decode_png_data_url(std::string const& url)
{
    return decode_data_url(url, "data:image/png;base64,");
}

std::optional<DecodedImage> decode_jpeg_data_url(std::string const& url)
{
    return decode_data_url(url, "data:image/jpeg;base64,");
}

}
