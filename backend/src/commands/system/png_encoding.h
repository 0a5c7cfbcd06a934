#pragma once

#include "platform/result.h"

#include <string>

namespace kesmor::platform {
struct RgbaImage;
}

namespace kesmor::commands::system {

// The bytes of a PNG file of the image (colour type RGBA, 8 bits a channel,
// the encoder's default compression and filtering). Fails with the reason when
// the image is empty, its pixel data does not match its size, or the encoder
// gives up. Any thread.
Result<std::string> encode_png(platform::RgbaImage const& image);

}
