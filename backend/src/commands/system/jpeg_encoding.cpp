/*
 * Turns an RGBA image into JPEG bytes in memory. The sizes are checked first, then the alpha
 * channel is dropped, the pixels are resampled if the width changes, and the encoder appends its
 * output to a string.
 */
#include "commands/system/jpeg_encoding.h"

#include "platform/screen_capture.h"

#include <fmt/format.h>

// The writer's implementation lives in png_encoding.cpp; the resizer's here.
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>

#include <climits>
#include <vector>

namespace kesmor::commands::system {
namespace {

// The largest side stb's writers and resizer take.
constexpr std::uint32_t MAX_SIDE = 0xFFFF;

}

// For example, 1366 by 768 at a new width of 1000 gives 562.2, so 562. A zero width returns 0
// before the division.
std::uint32_t proportional_height(std::uint32_t width, std::uint32_t height, std::uint32_t new_width)
{
    if (width == 0)
        return 0;
    float scaled = static_cast<float>(height) * static_cast<float>(new_width) / static_cast<float>(width);
    return scaled <= 0 ? 0 : static_cast<std::uint32_t>(scaled);
}

Result<std::string> encode_jpeg(platform::RgbaImage const& image, std::uint32_t width)
{
    if (image.width == 0 || image.height == 0)
        return Error { fmt::format("an image of {} by {} pixels has nothing to encode", image.width, image.height) };
    // This bound also keeps the casts to int and the row sizes in bytes below within range.
    if (image.width > MAX_SIDE || image.height > MAX_SIDE || width > MAX_SIDE)
        return Error { fmt::format("an image of {} by {} pixels is too large", image.width, image.height) };
    // stb gets bare pointers without a length, so a short buffer would be read past its end.
    // Widening to size_t first avoids a 32-bit overflow in the product.
    if (image.pixels.size() != std::size_t(image.width) * image.height * 4)
        return Error { fmt::format("{} bytes of pixels do not fill an image of {} by {} pixels", image.pixels.size(),
            image.width, image.height) };
    // An unchanged width takes the exact height, untouched by float rounding.
    auto height = width == image.width ? image.height : proportional_height(image.width, image.height, width);
    // A flat image can shrink to nothing: 1000 by 1 at width 10 gives 0.01, truncated to 0.
    if (width == 0 || height == 0)
        return Error { fmt::format("an image of {} by {} pixels scaled to {} pixels wide is empty", image.width,
            image.height, width) };

    std::size_t pixels = std::size_t(image.width) * image.height;
    std::vector<std::uint8_t> rgb(pixels * 3);
    // Three of every four bytes are kept without blending the alpha in: pixel 2 is read from bytes
    // 8 to 10 and written to 6 to 8.
    for (std::size_t i = 0; i < pixels; ++i) {
        rgb[i * 3] = image.pixels[i * 4];
        rgb[i * 3 + 1] = image.pixels[i * 4 + 1];
        rgb[i * 3 + 2] = image.pixels[i * 4 + 2];
    }
    if (width != image.width) {
        std::vector<std::uint8_t> scaled(std::size_t(width) * height * 3);
        // The row strides are in bytes, hence width times 3. The linear colour space setting
        // filters the byte values as they are, without an sRGB conversion.
        int done = stbir_resize_uint8_generic(rgb.data(), static_cast<int>(image.width), static_cast<int>(image.height),
            static_cast<int>(image.width * 3), scaled.data(), static_cast<int>(width), static_cast<int>(height),
            static_cast<int>(width * 3), 3, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
            STBIR_COLORSPACE_LINEAR, nullptr);
        if (!done)
            return Error { "the image could not be scaled" };
        rgb = std::move(scaled);
    }

    std::string jpeg;
    // stb takes a plain function pointer, so the lambda captures nothing and receives the string
    // through context. It may be called many times, each call adding a piece.
    auto append = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<char const*>(data), static_cast<std::size_t>(size));
    };
    if (!stbi_write_jpg_to_func(append, &jpeg, static_cast<int>(width), static_cast<int>(height), 3, rgb.data(), JPEG_QUALITY))
        return Error { "the JPEG encoder failed" };
    return jpeg;
}

}
