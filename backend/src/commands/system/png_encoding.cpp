/*
 * Encodes an RGBA image as PNG bytes in memory, with its alpha channel kept. The image's size and
 * buffer are checked before stb sees them, and the encoder's output is collected in a string.
 */
#include "commands/system/png_encoding.h"

#include "platform/screen_capture.h"

#include <fmt/format.h>

// The one translation unit that holds the implementation of stb's writer.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

#include <climits>

namespace kesmor::commands::system {

Result<std::string> encode_png(platform::RgbaImage const& image)
{
    if (image.width == 0 || image.height == 0)
        return Error { fmt::format("an image of {} by {} pixels has nothing to encode", image.width, image.height) };
    // The row stride, width times 4, is passed as an int: the largest width allowed, 536870911,
    // gives 2147483644, which still fits.
    if (image.width > INT_MAX / 4 || image.height > INT_MAX)
        return Error { fmt::format("an image of {} by {} pixels is too large", image.width, image.height) };
    // The encoder is given no buffer length and trusts the dimensions, so a mismatch must stop
    // here.
    if (image.pixels.size() != std::size_t(image.width) * image.height * 4)
        return Error { fmt::format("{} bytes of pixels do not fill an image of {} by {} pixels", image.pixels.size(),
            image.width, image.height) };

    std::string png;
    // Without captures the lambda converts to the C callback stb expects; the string travels as
    // context.
    auto append = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<char const*>(data), static_cast<std::size_t>(size));
    };
    int width = static_cast<int>(image.width);
    if (!stbi_write_png_to_func(append, &png, width, static_cast<int>(image.height), 4, image.pixels.data(), width * 4))
        return Error { "the PNG encoder failed" };
    return png;
}

}
