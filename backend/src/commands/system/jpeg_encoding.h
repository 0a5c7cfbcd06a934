#pragma once

#include "platform/result.h"

#include <cstdint>
#include <string>

namespace kesmor::platform {
struct RgbaImage;
}

namespace kesmor::commands::system {

inline constexpr int JPEG_QUALITY = 75;

// The height that keeps the image's proportions at a new width: the height
// times the new width over the width, in single precision, truncated.
std::uint32_t proportional_height(std::uint32_t width, std::uint32_t height, std::uint32_t new_width);

// The bytes of a JPEG file (three channels, JPEG_QUALITY) of the image scaled
// to width pixels wide and its proportional height, with a triangle filter;
// an image already that wide is not resampled. Fails with the reason when the
// image is empty, its pixel data does not match its size, the scaled image
// would be empty, or the encoder gives up. Any thread.
Result<std::string> encode_jpeg(platform::RgbaImage const& image, std::uint32_t width);

}
